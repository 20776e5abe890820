// The menu walk of the salesMaintenance activity (menuWalk.ts).
import { walkActivity } from "./menuWalk";

walkActivity("salesMaintenance");
