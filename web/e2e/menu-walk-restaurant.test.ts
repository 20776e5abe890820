// The menu walk of the restaurant activity (menuWalk.ts).
import { walkActivity } from "./menuWalk";

walkActivity("restaurant");
