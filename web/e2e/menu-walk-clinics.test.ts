// The menu walk of the clinics activity (menuWalk.ts).
import { walkActivity } from "./menuWalk";

walkActivity("clinics");
