// The menu walk of the pharmacy activity (menuWalk.ts).
import { walkActivity } from "./menuWalk";

walkActivity("pharmacy");
