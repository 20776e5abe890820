// The menu walk of the sales activity (menuWalk.ts).
import { walkActivity } from "./menuWalk";

walkActivity("sales");
