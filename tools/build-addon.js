'use strict';
// npm install: builds build/Release/ovrelin.node with node-gyp, offline.
require('./setup').buildAddon();
