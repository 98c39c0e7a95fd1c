// The columns of a table's rows: the row's number, the provenance under the names every output
// gives it (_dbs_...), then the table's values. The provenance is a group that folds: folded,
// the rowid, status and certainty stand with one column saying where the row was found (its
// region, page, offset and image); unfolded, every field has its own column.

// A column of the provenance: `level` "core" (always shown), "where" (folded only) or "detail"
// (unfolded only).
function provenanceColumn(level, label, index, compare, render) {
  return {label: label, level: level, provenance: true,
    text: function (row) { return row[index] === null ? '' : String(row[index]); },
    compare: compare || function (a, b) { return compareText(String(a[index]), String(b[index])); },
    render: render, numeric: ['_dbs_rowid', '_dbs_page', '_dbs_offset'].indexOf(label) >= 0};
}

// The page of the row as a link to its cell in the page map.
function pageLink(db) {
  return function (td, row) {
    var link = el('a', 'place', String(row[ROW.page]));
    link.href = '#' + db.id + '-map';
    link.title = 'show where it stood in the page map';
    link.addEventListener('click', function (event) {
      event.preventDefault();
      db.showPlace(row[ROW.places][0]);
    });
    td.appendChild(link);
  };
}

// Folded: "freeblock, page 2 (a link), offset 8081" and the image when it is not the file.
function whereColumn(db) {
  var link = pageLink(db);
  return {label: '_dbs_where', level: 'where', provenance: true,
    text: function (row) {
      return row[ROW.region] + ' ' + row[ROW.page] + ' ' + row[ROW.offset] + ' ' + row[ROW.image];
    },
    compare: function (a, b) { return a[ROW.page] - b[ROW.page] || a[ROW.offset] - b[ROW.offset]; },
    render: function (td, row) {
      td.className = 'where';
      td.appendChild(document.createTextNode(row[ROW.region] + ', page '));
      link(td, row);
      var rest = ', offset ' + row[ROW.offset];
      if (row[ROW.image] !== 'main') rest += ', ' + row[ROW.image];
      td.appendChild(document.createTextNode(rest));
    }};
}

// The command line that shows the row's bytes, as text to select and paste into a shell.
function showColumn() {
  return {label: '_dbs_show', level: 'detail', provenance: true,
    text: function (row) { return row[ROW.show]; },
    compare: function (a, b) { return compareText(a[ROW.show], b[ROW.show]); },
    render: function (td, row) {
      var code = el('code', 'show-command', row[ROW.show]);
      code.title = 'the command that shows the bytes of this row';
      td.appendChild(code);
    }};
}

// The rowid, and a marker on a row whose index entries were found too.
function rowidColumn() {
  var column = provenanceColumn('core', '_dbs_rowid', ROW.rowid, byDecimal(ROW.rowid));
  column.render = function (td, row) {
    appendVisible(td, column.text(row));
    if (row[ROW.flags] & ROW_INDEXED) {
      var mark = el('span', 'indexed', 'ix');
      mark.setAttribute('aria-label', 'index entries found');
      mark.title = 'entries of this row were found in an index too (under the table)';
      td.appendChild(document.createTextNode(' '));
      td.appendChild(mark);
    }
  };
  return column;
}

// Of an index's entry: whether the table's row it points to was recovered too.
function rowFoundColumn() {
  var text = function (row) {
    return row[ROW.flags] & ROW_ENTRY_OF_ROW ? 'row recovered' : 'row not recovered';
  };
  return {label: '_dbs_row_found', level: 'core', provenance: true, text: text,
    compare: function (a, b) { return compareText(text(a), text(b)); },
    render: function (td, row) {
      td.appendChild(el('span', row[ROW.flags] & ROW_ENTRY_OF_ROW ? 'row-found' : 'row-lost',
        text(row)));
    }};
}

function byNumber(index) {
  return function (a, b) { return a[index] - b[index]; };
}

// Rowids travel as decimal strings (or null): a 64-bit integer is more than a number holds.
function byDecimal(index) {
  return function (a, b) { return compareDecimal(a[index], b[index]); };
}

function provenanceColumns(db, index) {
  return [
    rowidColumn(),
    provenanceColumn('core', '_dbs_status', ROW.status)].concat(index ? [rowFoundColumn()] : [], [
    provenanceColumn('core', '_dbs_certainty', ROW.certainty),
    whereColumn(db),
    provenanceColumn('detail', '_dbs_reasons', ROW.reasons),
    provenanceColumn('detail', '_dbs_older_version_of', ROW.olderVersionOf,
      byDecimal(ROW.olderVersionOf)),
    provenanceColumn('detail', '_dbs_same_as_live', ROW.sameAsLive, byDecimal(ROW.sameAsLive)),
    provenanceColumn('detail', '_dbs_region', ROW.region),
    provenanceColumn('detail', '_dbs_page', ROW.page, byNumber(ROW.page), pageLink(db)),
    provenanceColumn('detail', '_dbs_offset', ROW.offset, byNumber(ROW.offset)),
    provenanceColumn('detail', '_dbs_image', ROW.image),
    provenanceColumn('detail', '_dbs_header', ROW.header),
    provenanceColumn('detail', '_dbs_attribution', ROW.attribution),
    provenanceColumn('detail', '_dbs_completeness', ROW.completeness),
    provenanceColumn('detail', '_dbs_rowid_status', ROW.rowidStatus),
    provenanceColumn('detail', '_dbs_parser', ROW.parser),
    provenanceColumn('detail', '_dbs_also', ROW.also),
    provenanceColumn('detail', '_dbs_candidates', ROW.candidates),
    provenanceColumn('detail', '_dbs_readings', ROW.readings),
    showColumn()
  ]);
}

function valueColumn(label, v) {
  return {label: label, level: 'core', value: true,
    text: function (row) { var value = row[ROW.values][v]; return value ? valueText(value) : ''; },
    compare: function (a, b) { return compareValues(a[ROW.values][v], b[ROW.values][v]); },
    render: function (td, row) { if (row[ROW.values][v]) renderValue(td, row[ROW.values][v]); }};
}

function tableColumns(meta, rows, db) {
  var columns = [{label: '#', level: 'core', numeric: true,
    text: function (row, i) { return String(i + 1); },
    compare: function (a, b, i, j) { return i - j; }}];
  columns = columns.concat(provenanceColumns(db, meta.indexOf !== null && meta.indexOf !== undefined));
  var valueCount = meta.fields.length;
  rows.forEach(function (row) { valueCount = Math.max(valueCount, row[ROW.values].length); });
  for (var v = 0; v < valueCount; ++v) {
    columns.push(valueColumn(v < meta.fields.length ? meta.fields[v] : 'value ' + (v + 1), v));
  }
  return columns;
}
