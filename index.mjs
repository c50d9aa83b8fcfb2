// The ES module entry: the same objects as the CommonJS one (one addon, one state).
import ovrelin from './index.js';

export const { aggregate, analyze, open, diff, findLeaks } = ovrelin;
export default ovrelin;
