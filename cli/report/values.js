// A recovered value as the report shows it, and SQLite's order of values for sorting.

var VALUE_FLAGS = [[1, 'rebuilt', 'its serial type was rebuilt, not read'],
  [2, 'lost', 'the record names bytes that could not be recovered'],
  [4, 'cut', 'cut where its overflow chain broke']];

// A value: [kind, text, serial type, DBSALVAGE_VALUE_* flags, UTC date, epoch], the date and
// the epoch only for a value read as a time.
function valueText(value) {
  if (value[0] === 'n') return 'NULL';
  return value[4] ? value[1] + ' ' + value[4] : value[1];
}

function renderValue(td, value) {
  var kind = value[0];
  var flags = value[3] || 0;
  td.className = 'value' + (kind === 'i' || kind === 'r' ? ' num' : '');
  if (kind === 'n') {
    td.appendChild(el('span', 'null', 'NULL'));
  } else if (kind === 'i' || kind === 'r') {
    td.appendChild(document.createTextNode(value[1]));
  } else if (kind === 't') {
    appendFolded(td, value[1], FOLD_AT, 'character');
  } else {
    var blob = el('span', 'blob hex');
    blob.appendChild(el('span', 'len', plural(value[1].length / 2, 'byte', 'bytes')));
    appendFolded(blob, value[1], HEX_FOLD_AT, 'hex digit');
    td.appendChild(blob);
  }
  if (value[4]) {
    // The stored value stays as it is; its reading stands beside it.
    var date = el('span', 'date', value[4]);
    date.title = 'read as ' + value[5];
    td.appendChild(date);
  }
  VALUE_FLAGS.forEach(function (flag) {
    if (flags & flag[0]) {
      var badge = el('span', 'flag', flag[1]);
      badge.title = flag[2];
      td.appendChild(badge);
    }
  });
  if (value[2] !== null && value[2] !== undefined) td.title = 'serial type ' + value[2];
}

// SQLite's order of values: NULL, then numbers, then text, then blobs.
var CLASS_ORDER = {n: 0, i: 1, r: 1, t: 2, b: 3, x: 3};

function compareNumbers(a, b) {
  if (a[0] === 'i' && b[0] === 'i') {
    var x = BigInt(a[1]);
    var y = BigInt(b[1]);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  var p = Number(a[1]);
  var q = Number(b[1]);
  if (isNaN(p) || isNaN(q)) return isNaN(p) - isNaN(q);
  return p < q ? -1 : p > q ? 1 : 0;
}

function compareValues(a, b) {
  var ca = a ? CLASS_ORDER[a[0]] : -1;
  var cb = b ? CLASS_ORDER[b[0]] : -1;
  if (ca !== cb) return ca - cb;
  if (!a || ca === 0) return 0;
  if (ca === 1) return compareNumbers(a, b);
  if (a[0] === 'b' || a[0] === 'x') {
    if (a[1] === b[1]) return 0;
    return a[1] < b[1] ? -1 : 1;
  }
  return a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0;
}

function compareDecimal(a, b) {
  if (a === null || b === null) return (a === null) - (b === null);
  var x = BigInt(a);
  var y = BigInt(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

function compareText(a, b) { return a < b ? -1 : a > b ? 1 : 0; }

// The place a row's own record stood, as the map names its cell.
function placeKey(place) {
  return place[0] === 0 ? 'p' + place[1] : (place[0] === 1 ? 'w' : 'j') + place[2];
}
