// The menu walk of the hospital activity (menuWalk.ts).
import { walkActivity } from "./menuWalk";

walkActivity("hospital");
