// The report's script (the files of cli/report/ in the order cli/CMakeLists.txt names them, in
// one function): draws each database's page map and the rows of each table from the data the
// page embeds (see cli/HtmlWriter.cpp for its layout). Everything in that data comes from the
// evidence: it is read with JSON.parse and shown through textContent only, never as markup.
//
// This file: making elements, and text shown so that nothing in it hides.

var ROWS_PER_VIEW = 100;
var FOLD_AT = 240;
var HEX_FOLD_AT = 64;
// The fields of a row of table-rows.
var ROW = {
  rowid: 0, rowidStatus: 1, region: 2, page: 3, offset: 4, image: 5, parser: 6, header: 7,
  attribution: 8, status: 9, olderVersionOf: 10, sameAsLive: 11, completeness: 12, certainty: 13,
  reasons: 14, also: 15, candidates: 16, readings: 17, places: 18, values: 19, show: 20,
  flags: 21
};
// DBSALVAGE_ROW_INDEXED: entries of the deleted row were found in an index;
// DBSALVAGE_ROW_ENTRY_OF_ROW: the row of the deleted index entry was found too.
var ROW_INDEXED = 64;
var ROW_ENTRY_OF_ROW = 128;

function el(tag, className, text) {
  var node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function data(node) { return JSON.parse(node.textContent); }

function plural(n, one, many) { return n.toLocaleString('en') + ' ' + (n === 1 ? one : many); }

// Characters a reader would not see as themselves, shown as escapes: controls other than the
// line break and tab, the line and paragraph separators, and the bidirectional controls that
// reorder the text around them.
var HIDDEN = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u200e\u200f\u2028-\u202e\u2066-\u2069]/g;

function escapeOf(c) {
  var code = c.charCodeAt(0);
  if (code === 0) return '\\0';
  return code < 0x100 ? '\\x' + ('0' + code.toString(16)).slice(-2)
    : '\\u' + ('000' + code.toString(16)).slice(-4);
}

// Appends `text` to `node`, hidden characters as marked escapes.
function appendVisible(node, text) {
  var last = 0;
  text.replace(HIDDEN, function (c, at) {
    if (at > last) node.appendChild(document.createTextNode(text.slice(last, at)));
    node.appendChild(el('span', 'esc', escapeOf(c)));
    last = at + 1;
    return c;
  });
  if (last < text.length) node.appendChild(document.createTextNode(text.slice(last)));
}

// Text longer than `limit` shows its beginning; the rest opens on a click (and in print).
function appendFolded(node, text, limit, what) {
  if (text.length <= limit) {
    appendVisible(node, text);
    return;
  }
  var details = el('details');
  var summary = el('summary');
  var cut = el('span', 'cut');
  appendVisible(cut, text.slice(0, limit));
  cut.appendChild(document.createTextNode('\u2026'));
  summary.appendChild(cut);
  summary.appendChild(el('span', 'more', 'show all ' + plural(text.length, what, what + 's')));
  details.appendChild(summary);
  var whole = el('span');
  appendVisible(whole, text);
  details.appendChild(whole);
  node.appendChild(details);
}
