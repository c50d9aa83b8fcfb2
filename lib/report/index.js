'use strict';
// The HTML report: models from class records, and the page that shows one.

const { classesModel, diffModel, withRetention, withStrings, withDiagnoses, leaksModel, mainTable } = require('./model');
const { renderHtml } = require('./html');

module.exports = {
  classesModel, diffModel, withRetention, withStrings, withDiagnoses, leaksModel, mainTable, renderHtml,
};
