'use strict';
module.exports = { serveMcp: async () => {} };
