// A database's section: its tables and its page map, a cell per page of the live view, per
// frame of its log and per record of its journal, each marked where a recovered row stood.

var KINDS = [
  ['orphan', 'orphan: nothing of the live file points to it', '#f6d55c'],
  ['table-interior', 'table b-tree, interior', '#1f5fa8'],
  ['table-leaf', 'table b-tree, leaf', '#7eb0e6'],
  ['index-interior', 'index b-tree, interior', '#2f7a3a'],
  ['index-leaf', 'index b-tree, leaf', '#9fd28c'],
  ['overflow', 'overflow page', '#b3a3dc'],
  ['freelist-trunk', 'freelist trunk', '#d9661f'],
  ['freelist-leaf', 'freelist leaf', '#f4b98a'],
  ['pointer-map', 'pointer map', '#9aa0a6'],
  ['lock-byte', 'lock-byte page', '#4a4f55']
];
var STATES = [
  ['', '', '#cccccc'],
  ['committed', 'log frame, committed', '#7d5fc0'],
  ['uncommitted', 'log frame, uncommitted', '#d77fb3'],
  ['stale', 'log frame, stale (before the log restarted)', '#b8b8b8'],
  ['invalid', 'log frame, invalid (past a broken checksum)', '#7a1a1a'],
  ['journaled', 'journal record', '#5fa3ad']
];

// Where each row stood: every place of every row, by the map cell it marks.
function rowsByPlace(tables) {
  var at = {};
  tables.forEach(function (table, t) {
    table.rows.forEach(function (row, r) {
      row[ROW.places].forEach(function (place) {
        var key = placeKey(place);
        (at[key] = at[key] || []).push([t, r]);
      });
    });
  });
  return at;
}

function rowWords(table, row) {
  return table.name + (row[ROW.rowid] !== null ? ' rowid ' + row[ROW.rowid] : '');
}

// The tooltip's lines of the rows that stood at `key`.
function rowLines(db, key) {
  var found = db.at[key] || [];
  var lines = [found.length === 0 ? 'no recovered row stood here'
    : plural(found.length, 'recovered row', 'recovered rows') + ':'];
  found.slice(0, 8).forEach(function (entry) {
    var table = db.tables[entry[0]];
    var row = table.rows[entry[1]];
    lines.push('  ' + rowWords(table, row) + ' (' + row[ROW.status] + ', ' + row[ROW.region] +
      ', offset ' + row[ROW.offset] + ')');
  });
  if (found.length > 8) lines.push('  and ' + (found.length - 8) + ' more (click to list them)');
  return lines;
}

// Lists the rows that stood at `key` under the map, each leading to its table.
function listRows(db, key, label) {
  var found = db.at[key] || [];
  var box = db.cellRows;
  box.textContent = '';
  box.hidden = false;
  box.appendChild(el('strong', '', label + ': ' + (found.length === 0 ? 'no recovered row'
    : plural(found.length, 'recovered row', 'recovered rows'))));
  var list = el('ul');
  found.slice(0, 500).forEach(function (entry) {
    var table = db.tables[entry[0]];
    var row = table.rows[entry[1]];
    var item = el('li');
    var link = el('a', 'place', row[ROW.rowid] !== null ? rowWords(table, row)
      : table.name + ' (no rowid)');
    link.href = '#' + table.section.id;
    link.addEventListener('click', function (event) {
      event.preventDefault();
      table.showPlace(key, label, entry[1]);
    });
    item.appendChild(link);
    item.appendChild(document.createTextNode(' \u2014 ' + row[ROW.status] + ', ' +
      row[ROW.region] + ', offset ' + row[ROW.offset] + ', ' + row[ROW.header] + ' header'));
    list.appendChild(item);
  });
  if (found.length > 500) list.appendChild(el('li', '', 'and ' + (found.length - 500) + ' more'));
  box.appendChild(list);
}

// Moves each index's section right after its table's (and its table's other indexes), in the
// order they came; an index whose table has no section stays where it is.
function placeIndexes(section) {
  var sections = section.querySelectorAll('section.table');
  var byName = {};
  var indexes = [];
  for (var t = 0; t < sections.length; ++t) {
    var meta = data(sections[t].querySelector('script.table-meta'));
    if (meta.indexOf === null || meta.indexOf === undefined) {
      if (!Object.prototype.hasOwnProperty.call(byName, meta.name)) byName[meta.name] = sections[t];
    } else {
      indexes.push([sections[t], meta.indexOf]);
    }
  }
  var last = {};
  indexes.forEach(function (entry) {
    if (!Object.prototype.hasOwnProperty.call(byName, entry[1])) return;
    var after = last[entry[1]] || byName[entry[1]];
    after.parentNode.insertBefore(entry[0], after.nextSibling);
    last[entry[1]] = entry[0];
  });
}

function Database(section, number) {
  placeIndexes(section);
  var map = data(section.querySelector('script.db-map'));
  var db = {id: section.id, showPlace: function () {}, tables: [], grids: {},
    cellRows: el('div', 'cell-rows')};
  var sections = section.querySelectorAll('section.table');
  for (var t = 0; t < sections.length; ++t) db.tables.push(TableView(sections[t], db));
  db.at = rowsByPlace(db.tables);
  db.cellRows.hidden = true;
  var container = section.querySelector('.page-map .map-view');
  mainMap(db, map, container);
  logMaps(db, map, container);
  container.appendChild(db.cellRows);
  db.showPlace = function (place) {
    var key = placeKey(place);
    var grid = db.grids[key.charAt(0) === 'p' ? 'main' : key.charAt(0)];
    if (!grid) return;
    var n = Number(key.slice(1));
    grid.highlight(n - grid.base, true);
    listRows(db, key, key.charAt(0) === 'p' ? 'page ' + n
      : (key.charAt(0) === 'w' ? 'log frame ' : 'journal record ') + n);
  };
  section.dataset.number = String(number);
  return db;
}
