'use strict';
// Preloaded by a test (node -r): the longest string that the command and
// analyze() allow becomes OVRELIN_TEST_STRING_LIMIT, so that a small
// snapshot's report meets the limit that a huge one meets.

require('../../lib/string-limit').limit.length = Number(process.env.OVRELIN_TEST_STRING_LIMIT);
