'use strict';
// Preloaded (node --require) into a child whose peak memory a test
// measures: as the child exits, writes its process.resourceUsage().maxRSS
// (KiB, Worker threads included) to the file $OVRELIN_MAXRSS_FILE.

const fs = require('node:fs');

process.on('exit', () => {
  fs.writeFileSync(process.env.OVRELIN_MAXRSS_FILE, String(process.resourceUsage().maxRSS));
});
