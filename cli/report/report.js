// The report's script: draws each database's page map and the rows of each table from the data
// the page embeds (see cli/HtmlWriter.cpp for its layout). Everything in that data comes from
// the evidence: it is read with JSON.parse and shown through textContent only, never as markup.
(function () {
  'use strict';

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
  var IMAGE_NAMES = ['main', 'wal', 'journal'];
  var STATES = [
    ['', '', '#cccccc'],
    ['committed', 'log frame, committed', '#7d5fc0'],
    ['uncommitted', 'log frame, uncommitted', '#d77fb3'],
    ['stale', 'log frame, stale (before the log restarted)', '#b8b8b8'],
    ['invalid', 'log frame, invalid (past a broken checksum)', '#7a1a1a'],
    ['journaled', 'journal record', '#5fa3ad']
  ];
  var MARK = '#111111';
  var ROWS_PER_VIEW = 100;
  var FOLD_AT = 240;
  var HEX_FOLD_AT = 64;
  var ROW = {
    rowid: 0, rowidStatus: 1, region: 2, page: 3, offset: 4, image: 5, parser: 6, header: 7,
    attribution: 8, status: 9, olderVersionOf: 10, sameAsLive: 11, completeness: 12, certainty: 13,
    reasons: 14, also: 15, readings: 16, places: 17, values: 18
  };
  var VALUE_FLAGS = [[1, 'rebuilt', 'its serial type was rebuilt, not read'],
    [2, 'lost', 'the record names bytes that could not be recovered'],
    [4, 'cut', 'cut where its overflow chain broke']];

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function data(node) { return JSON.parse(node.textContent); }

  function plural(n, one, many) { return n.toLocaleString('en') + ' ' + (n === 1 ? one : many); }

  // Characters a reader would not see as themselves, shown as escapes: controls other than
  // the line break and tab, the line and paragraph separators, and the bidirectional controls
  // that reorder the text around them.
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

  // Text longer than `limit` shows its beginning; the rest opens on a click.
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

  function valueText(value) {
    if (value[0] === 'n') return 'NULL';
    return value[1];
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

  // ---- the tooltip -------------------------------------------------------------------------
  var tooltip = document.getElementById('tooltip');

  function showTooltip(lines, x, y) {
    tooltip.textContent = lines.join('\n');
    tooltip.hidden = false;
    var width = tooltip.offsetWidth;
    var height = tooltip.offsetHeight;
    var left = x + 14;
    var top = y + 14;
    if (left + width > window.innerWidth - 8) left = Math.max(8, x - width - 14);
    if (top + height > window.innerHeight - 8) top = Math.max(8, y - height - 14);
    tooltip.style.left = left + 'px';
    tooltip.style.top = top + 'px';
  }

  function hideTooltip() { tooltip.hidden = true; }

  // ---- a grid of cells on canvases ---------------------------------------------------------
  // One cell per page (or log frame); readable up to millions of cells: the cells shrink and
  // the rows wrap onto several canvases, each of a size every browser draws.
  var MAX_CANVAS_ROWS = 2000;

  // The largest cells whose grid stays about a screen high; cells of four pixels (still one
  // can point at) while such a grid stays within 8000 pixels; smaller ones only past that.
  function gridLayout(count) {
    var steps = [[25, 24], [50, 16], [100, 8], [200, 4], [400, 2], [800, 1]];
    var height = function (step) { return Math.ceil(count / step[0]) * step[1]; };
    var chosen = steps[steps.length - 1];
    for (var i = 0; i < steps.length; ++i) {
      if (height(steps[i]) <= 1000) {
        chosen = steps[i];
        break;
      }
    }
    if (chosen[1] < 4 && height(steps[3]) <= 8000) chosen = steps[3];
    if (chosen[1] < 4) {
      for (var j = 4; j < steps.length; ++j) {
        if (height(steps[j]) <= 8000 || j === steps.length - 1) {
          chosen = steps[j];
          break;
        }
      }
    }
    return {columns: Math.max(1, Math.min(chosen[0], count)), cell: chosen[1]};
  }

  // `plan`: count, color(i), marked(i), describe(i) -> lines, select(i); cells from index 0.
  function Grid(container, plan) {
    var layout = gridLayout(plan.count);
    var gutter = 64;
    var rows = Math.ceil(plan.count / layout.columns);
    var wrapper = el('div', 'grid');
    var canvases = [];
    var marker = el('div', 'marker');
    marker.hidden = true;
    var marked = 0;
    for (var first = 0; first < rows; first += MAX_CANVAS_ROWS) {
      var canvasRows = Math.min(MAX_CANVAS_ROWS, rows - first);
      var canvas = el('canvas');
      canvas.width = gutter + layout.columns * layout.cell;
      canvas.height = canvasRows * layout.cell;
      canvas.dataset.firstRow = String(first);
      canvases.push(canvas);
      wrapper.appendChild(canvas);
      var context = canvas.getContext('2d');
      context.fillStyle = '#ffffff';
      context.fillRect(0, 0, canvas.width, canvas.height);
      // The number of the first cell of every few rows, in a gutter at the left.
      var labelEvery = Math.max(1, Math.ceil(12 / layout.cell));
      context.font = '10px sans-serif';
      context.textBaseline = 'top';
      for (var r = 0; r < canvasRows; ++r) {
        var index = (first + r) * layout.columns;
        if ((first + r) % labelEvery === 0 && r * layout.cell + 10 <= canvas.height) {
          context.fillStyle = '#5f6670';
          context.fillText(String(index + plan.base), 2, r * layout.cell);
        }
        for (var c = 0; c < layout.columns && index + c < plan.count; ++c) {
          var i = index + c;
          var x = gutter + c * layout.cell;
          var y = r * layout.cell;
          context.fillStyle = plan.color(i);
          if (layout.cell >= 4) {
            context.fillRect(x, y, layout.cell - 1, layout.cell - 1);
          } else {
            context.fillRect(x, y, layout.cell, layout.cell);
          }
          if (plan.marked(i)) {
            ++marked;
            context.fillStyle = MARK;
            if (layout.cell >= 8) {
              var inset = Math.floor(layout.cell / 4);
              context.fillRect(x + inset, y + inset, layout.cell - 1 - 2 * inset,
                               layout.cell - 1 - 2 * inset);
            } else {
              context.fillRect(x, y, layout.cell, layout.cell);
            }
          }
        }
      }
    }
    wrapper.appendChild(marker);
    container.appendChild(wrapper);

    function cellAt(canvas, event) {
      var box = canvas.getBoundingClientRect();
      var x = (event.clientX - box.left) * canvas.width / box.width - gutter;
      var y = (event.clientY - box.top) * canvas.height / box.height;
      if (x < 0) return -1;
      var column = Math.floor(x / layout.cell);
      var row = Number(canvas.dataset.firstRow) + Math.floor(y / layout.cell);
      if (column >= layout.columns) return -1;
      var i = row * layout.columns + column;
      return i < plan.count ? i : -1;
    }

    canvases.forEach(function (canvas) {
      canvas.addEventListener('mousemove', function (event) {
        var i = cellAt(canvas, event);
        if (i < 0) {
          hideTooltip();
          return;
        }
        showTooltip(plan.describe(i), event.clientX, event.clientY);
      });
      canvas.addEventListener('mouseleave', hideTooltip);
      canvas.addEventListener('click', function (event) {
        var i = cellAt(canvas, event);
        if (i >= 0) {
          highlight(i, false);
          plan.select(i);
        }
      });
    });

    function highlight(i, scroll) {
      var row = Math.floor(i / layout.columns);
      var column = i % layout.columns;
      var canvas = canvases[Math.floor(row / MAX_CANVAS_ROWS)];
      var size = Math.max(layout.cell, 6);
      var offset = (size - layout.cell) / 2;
      marker.style.left = (gutter + column * layout.cell - 3 - offset) + 'px';
      marker.style.top = (canvas.offsetTop + (row % MAX_CANVAS_ROWS) * layout.cell - 3 - offset) +
        'px';
      marker.style.width = (size + 6) + 'px';
      marker.style.height = (size + 6) + 'px';
      marker.hidden = false;
      wrapper.dataset.highlight = String(i + plan.base);
      if (scroll) marker.scrollIntoView({block: 'center', inline: 'nearest'});
    }

    wrapper.dataset.drawn = '1';
    wrapper.dataset.cells = String(plan.count);
    wrapper.dataset.marked = String(marked);
    wrapper.dataset.columns = String(layout.columns);
    wrapper.dataset.cell = String(layout.cell);
    wrapper.dataset.gutter = String(gutter);
    return {highlight: highlight, element: wrapper, base: plan.base};
  }

  function legend(container, entries, withMark) {
    var box = el('div', 'legend');
    entries.forEach(function (entry) {
      var item = el('span');
      var swatch = el('span', 'swatch');
      swatch.style.backgroundColor = entry[1];
      item.appendChild(swatch);
      item.appendChild(document.createTextNode(entry[0]));
      box.appendChild(item);
    });
    if (withMark) {
      var item = el('span');
      var mark = el('span', 'mark');
      mark.style.backgroundColor = MARK;
      item.appendChild(mark);
      item.appendChild(document.createTextNode('a recovered row stood here'));
      box.appendChild(item);
    }
    container.appendChild(box);
  }

  // ---- the rows of a table -----------------------------------------------------------------
  function TableView(section, db, tableIndex) {
    var meta = data(section.querySelector('script.table-meta'));
    var rows = data(section.querySelector('script.table-rows'));
    var view = section.querySelector('.rows-view');
    var valueColumns = meta.fields.length;
    rows.forEach(function (row) { valueColumns = Math.max(valueColumns, row[ROW.values].length); });

    function provenance(key, label, index, compare, render) {
      return {label: label, text: function (row) { return row[index] === null ? '' : String(row[index]); },
        compare: compare || function (a, b) { return compareText(String(a[index]), String(b[index])); },
        render: render, extra: key === 'extra'};
    }
    var columns = [
      {label: '#', text: function (row, i) { return String(i + 1); },
        compare: function (a, b, i, j) { return i - j; }, numeric: true},
      provenance('', 'rowid', ROW.rowid, function (a, b) { return compareDecimal(a[ROW.rowid], b[ROW.rowid]); }),
      provenance('', 'status', ROW.status),
      provenance('', 'older_version_of', ROW.olderVersionOf,
        function (a, b) { return compareDecimal(a[ROW.olderVersionOf], b[ROW.olderVersionOf]); }),
      provenance('', 'same_as_live', ROW.sameAsLive,
        function (a, b) { return compareDecimal(a[ROW.sameAsLive], b[ROW.sameAsLive]); }),
      provenance('', 'certainty', ROW.certainty),
      provenance('', 'reasons', ROW.reasons),
      provenance('', 'region', ROW.region),
      provenance('', 'page', ROW.page, function (a, b) { return a[ROW.page] - b[ROW.page]; },
        function (td, row) {
          var link = el('a', 'place', String(row[ROW.page]));
          link.href = '#' + db.id + '-map';
          link.title = 'show where it stood in the page map';
          link.addEventListener('click', function (event) {
            event.preventDefault();
            db.showPlace(row[ROW.places][0]);
          });
          td.appendChild(link);
        }),
      provenance('', 'offset', ROW.offset, function (a, b) { return a[ROW.offset] - b[ROW.offset]; }),
      provenance('', 'image', ROW.image),
      provenance('', 'header', ROW.header),
      provenance('', 'attribution', ROW.attribution),
      provenance('', 'completeness', ROW.completeness),
      provenance('extra', 'rowid_status', ROW.rowidStatus),
      provenance('extra', 'parser', ROW.parser),
      provenance('extra', 'also', ROW.also),
      provenance('extra', 'readings', ROW.readings)
    ];
    columns.forEach(function (column) {
      if (column.numeric === undefined) {
        column.numeric = ['rowid', 'page', 'offset'].indexOf(column.label) >= 0;
      }
    });
    for (var v = 0; v < valueColumns; ++v) {
      (function (v) {
        columns.push({label: v < meta.fields.length ? meta.fields[v] : 'value ' + (v + 1),
          value: true,
          text: function (row) { var value = row[ROW.values][v]; return value ? valueText(value) : ''; },
          compare: function (a, b) { return compareValues(a[ROW.values][v], b[ROW.values][v]); },
          render: function (td, row) { if (row[ROW.values][v]) renderValue(td, row[ROW.values][v]); }});
      })(v);
    }

    var state = {filter: '', place: null, sort: -1, descending: false, offset: 0, extra: false};
    var order = rows.map(function (row, i) { return i; });
    var shown = order;
    var search = [];

    function searchText(i) {
      if (search[i] === undefined) {
        var row = rows[i];
        search[i] = columns.map(function (column) { return column.text(row, i); }).join('\u0001')
          .toLowerCase();
      }
      return search[i];
    }

    var toolbar = el('div', 'toolbar');
    var input = el('input');
    input.type = 'search';
    input.placeholder = 'filter rows (any field or value)';
    input.setAttribute('aria-label', 'filter the rows of this table');
    var chip = el('span', 'chip');
    chip.hidden = true;
    var chipText = el('span');
    var chipClose = el('button', '', '\u00d7');
    chipClose.title = 'show rows from every place';
    chip.appendChild(chipText);
    chip.appendChild(chipClose);
    var extraLabel = el('label');
    var extra = el('input');
    extra.type = 'checkbox';
    extraLabel.appendChild(extra);
    extraLabel.appendChild(document.createTextNode(' rowid_status, parser, also, readings'));
    var previous = el('button', '', '\u25c0 previous');
    var next = el('button', '', 'next \u25b6');
    var status = el('span', 'shown');
    [input, chip, extraLabel, previous, next, status].forEach(function (n) { toolbar.appendChild(n); });
    var scroller = el('div', 'scroller');
    var table = el('table', 'rows');
    var thead = el('thead');
    var tbody = el('tbody');
    table.appendChild(thead);
    table.appendChild(tbody);
    scroller.appendChild(table);
    view.appendChild(toolbar);
    view.appendChild(scroller);

    function visibleColumns() {
      return columns.map(function (column, i) { return i; })
        .filter(function (i) { return state.extra || !columns[i].extra; });
    }

    function renderHead() {
      thead.textContent = '';
      var tr = el('tr');
      visibleColumns().forEach(function (c) {
        var column = columns[c];
        var th = el('th', column.value ? 'value-column' : '');
        if (state.sort === c) th.className += state.descending ? ' sorted-desc' : ' sorted-asc';
        var button = el('button', '', column.label);
        button.title = 'sort by ' + column.label;
        button.addEventListener('click', function () {
          if (state.sort === c) {
            state.descending = !state.descending;
          } else {
            state.sort = c;
            state.descending = false;
          }
          state.offset = 0;
          apply();
        });
        th.appendChild(button);
        tr.appendChild(th);
      });
      thead.appendChild(tr);
    }

    function apply() {
      if (state.sort >= 0) {
        var column = columns[state.sort];
        order = rows.map(function (row, i) { return i; });
        order.sort(function (i, j) {
          var result = column.compare(rows[i], rows[j], i, j);
          if (state.descending) result = -result;
          return result || i - j;
        });
      }
      var needle = state.filter.toLowerCase();
      shown = order.filter(function (i) {
        if (state.place !== null) {
          var here = rows[i][ROW.places].some(function (place) { return placeKey(place) === state.place; });
          if (!here) return false;
        }
        return needle === '' || searchText(i).indexOf(needle) >= 0;
      });
      if (state.offset >= shown.length) state.offset = Math.max(0, shown.length - ROWS_PER_VIEW);
      state.offset -= state.offset % ROWS_PER_VIEW;
      renderHead();
      renderBody();
    }

    function renderBody() {
      tbody.textContent = '';
      var visible = visibleColumns();
      var end = Math.min(shown.length, state.offset + ROWS_PER_VIEW);
      for (var k = state.offset; k < end; ++k) {
        var i = shown[k];
        var row = rows[i];
        var tr = el('tr');
        tr.dataset.row = String(i);
        visible.forEach(function (c) {
          var column = columns[c];
          var td = el('td', column.numeric ? 'num' : '');
          if (column.render) {
            column.render(td, row);
          } else {
            appendVisible(td, column.text(row, i));
          }
          tr.appendChild(td);
        });
        tbody.appendChild(tr);
      }
      var filtered = shown.length !== rows.length;
      status.textContent = shown.length === 0
        ? (filtered ? 'no row matches (of ' + plural(rows.length, 'row', 'rows') + ')' : 'no rows')
        : 'rows ' + (state.offset + 1).toLocaleString('en') + '\u2013' + end.toLocaleString('en') +
          ' of ' + shown.length.toLocaleString('en') +
          (filtered ? ' (filtered from ' + rows.length.toLocaleString('en') + ')' : '');
      previous.disabled = state.offset === 0;
      next.disabled = end >= shown.length;
      view.dataset.total = String(rows.length);
      view.dataset.shown = String(shown.length);
      view.dataset.rendered = String(end - state.offset);
    }

    var pending = 0;
    input.addEventListener('input', function () {
      clearTimeout(pending);
      pending = setTimeout(function () {
        state.filter = input.value;
        state.offset = 0;
        apply();
      }, rows.length > 20000 ? 250 : 60);
    });
    input.addEventListener('change', function () {
      clearTimeout(pending);
      state.filter = input.value;
      state.offset = 0;
      apply();
    });
    extra.addEventListener('change', function () {
      state.extra = extra.checked;
      apply();
    });
    previous.addEventListener('click', function () {
      state.offset = Math.max(0, state.offset - ROWS_PER_VIEW);
      renderBody();
    });
    next.addEventListener('click', function () {
      state.offset += ROWS_PER_VIEW;
      renderBody();
    });
    chipClose.addEventListener('click', function () {
      state.place = null;
      chip.hidden = true;
      apply();
    });

    // Shows only the rows that stood at `key` ("p17": page 17 of the database, "w3": frame 3
    // of the log, "j2": record 2 of the journal), the row `focus` among them.
    function showPlace(key, label, focus) {
      state.place = key;
      chipText.textContent = label + ' ';
      chip.hidden = false;
      state.offset = 0;
      apply();
      if (focus !== undefined) {
        var at = shown.indexOf(focus);
        if (at >= 0) {
          state.offset = at - at % ROWS_PER_VIEW;
          renderBody();
          var tr = tbody.querySelector('tr[data-row="' + focus + '"]');
          if (tr) {
            tr.className = 'flash';
            tr.scrollIntoView({block: 'center'});
          }
          return;
        }
      }
      section.scrollIntoView({block: 'start'});
    }

    apply();
    return {name: meta.name, rows: rows, flags: meta.flags, showPlace: showPlace, section: section};
  }

  // ---- a database: its tables and its page map ---------------------------------------------
  function Database(section, number) {
    var map = data(section.querySelector('script.db-map'));
    var db = {id: section.id, showPlace: function () {}};
    var tables = [];
    var sections = section.querySelectorAll('section.table');
    for (var t = 0; t < sections.length; ++t) tables.push(TableView(sections[t], db, t));

    // Where each row stood: every place of every row, by the map cell it marks.
    var at = {};
    tables.forEach(function (table, t) {
      table.rows.forEach(function (row, r) {
        row[ROW.places].forEach(function (place) {
          var key = placeKey(place);
          (at[key] = at[key] || []).push([t, r]);
        });
      });
    });

    var trees = {};
    map.trees.forEach(function (tree) { trees[tree[0]] = tree[1]; });
    var owners = new Array(map.kinds.length);
    var page = 0;
    map.owners.forEach(function (run) {
      for (var k = 0; k < run[1]; ++k) owners[page++] = run[0];
    });

    var container = section.querySelector('.page-map .map-view');
    var grids = {};
    var cellRows = el('div', 'cell-rows');
    cellRows.hidden = true;

    function rowLines(key) {
      var found = at[key] || [];
      var lines = [found.length === 0 ? 'no recovered row stood here'
        : plural(found.length, 'recovered row', 'recovered rows') + ':'];
      found.slice(0, 8).forEach(function (entry) {
        var table = tables[entry[0]];
        var row = table.rows[entry[1]];
        lines.push('  ' + table.name + (row[ROW.rowid] !== null ? ' rowid ' + row[ROW.rowid] : '') +
          ' (' + row[ROW.status] + ', ' + row[ROW.region] + ', offset ' + row[ROW.offset] + ')');
      });
      if (found.length > 8) lines.push('  and ' + (found.length - 8) + ' more (click to list them)');
      return lines;
    }

    // Lists the rows that stood at `key` under the map, each leading to its table.
    function listRows(key, label) {
      var found = at[key] || [];
      cellRows.textContent = '';
      cellRows.hidden = false;
      cellRows.appendChild(el('strong', '', label + ': ' + (found.length === 0 ? 'no recovered row'
        : plural(found.length, 'recovered row', 'recovered rows'))));
      var list = el('ul');
      found.slice(0, 500).forEach(function (entry) {
        var table = tables[entry[0]];
        var row = table.rows[entry[1]];
        var item = el('li');
        var link = el('a', 'place', table.name + (row[ROW.rowid] !== null ? ' rowid ' + row[ROW.rowid] : ' (no rowid)'));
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
      cellRows.appendChild(list);
    }

    function pageLabel(p) { return 'page ' + p; }

    var pages = map.kinds.length;
    var intro = el('p', 'map-note');
    if (pages === 0) {
      intro.textContent = 'No page map: ' + (map.problem || 'the database could not be read') + '.';
      container.appendChild(intro);
    } else {
      intro.textContent = plural(pages, 'page', 'pages') + ' of ' + map.pageSize.toLocaleString('en') +
        ' bytes, as the live view has them' +
        (map.filePages !== pages ? ' (the database file alone holds ' + plural(map.filePages, 'page', 'pages') + ')' : '') +
        '. Hover over a page for what it is and what came from it; click it to list its rows.';
      container.appendChild(intro);
      var used = {};
      for (var p = 0; p < pages; ++p) used[map.kinds.charCodeAt(p) - 48] = true;
      legend(container, KINDS.filter(function (kind, k) { return used[k]; })
        .map(function (kind) { return [kind[1], kind[2]]; }), true);
      grids.main = Grid(container, {
        count: pages,
        base: 1,
        color: function (i) { return KINDS[map.kinds.charCodeAt(i) - 48][2]; },
        marked: function (i) { return at['p' + (i + 1)] !== undefined; },
        describe: function (i) {
          var kind = KINDS[map.kinds.charCodeAt(i) - 48];
          var owner = owners[i];
          var line = pageLabel(i + 1) + ' \u00b7 ' + kind[1];
          if (owner) line += trees[owner] !== undefined ? ' of ' + trees[owner] : ' (b-tree of root page ' + owner + ')';
          if (i + 1 > map.filePages) line += ' \u00b7 only in the log';
          return [line].concat(rowLines('p' + (i + 1)));
        },
        select: function (i) { listRows('p' + (i + 1), pageLabel(i + 1)); }
      });
    }

    [[1, 'Write-ahead log', 'frame', 'w'], [2, 'Rollback journal', 'record', 'j']].forEach(function (file) {
      var images = map.images.filter(function (image) { return image[0] === file[0]; });
      if (images.length === 0) return;
      var heading = el('h4', '', file[1] + ': ' + plural(images.length, file[2], file[2] + 's'));
      container.appendChild(heading);
      var states = {};
      images.forEach(function (image) { states[image[1]] = true; });
      legend(container, STATES.filter(function (state, s) { return states[s]; })
        .map(function (state) { return [state[1], state[2]]; }), true);
      var byNumber = {};
      images.forEach(function (image) { byNumber[image[2]] = image; });
      var first = images[0][2];
      var label = function (n) { return (file[0] === 1 ? 'log ' : 'journal ') + file[2] + ' ' + n; };
      grids[file[3]] = Grid(container, {
        count: images[images.length - 1][2] - first + 1,
        base: first,
        color: function (i) { var image = byNumber[first + i]; return image ? STATES[image[1]][2] : '#ffffff'; },
        marked: function (i) { return at[file[3] + (first + i)] !== undefined; },
        describe: function (i) {
          var image = byNumber[first + i];
          if (!image) return [label(first + i) + ' \u00b7 no whole image'];
          var line = label(image[2]) + ' \u00b7 image of page ' + image[3] + ' \u00b7 ' + STATES[image[1]][1];
          if (image[4] > 0) line += ', transaction ' + image[4];
          if (image[5]) line += ' (commit frame)';
          return [line].concat(rowLines(file[3] + image[2]));
        },
        select: function (i) { listRows(file[3] + (first + i), label(first + i)); }
      });
    });
    container.appendChild(cellRows);

    db.showPlace = function (place) {
      var key = placeKey(place);
      var grid = grids[key.charAt(0) === 'p' ? 'main' : key.charAt(0)];
      if (!grid) return;
      var number = Number(key.slice(1));
      grid.highlight(number - grid.base, true);
      listRows(key, key.charAt(0) === 'p' ? pageLabel(number)
        : (key.charAt(0) === 'w' ? 'log frame ' : 'journal record ') + number);
    };
    section.dataset.number = String(number);
  }

  function start() {
    var sections = document.querySelectorAll('section.database');
    var failures = 0;
    for (var i = 0; i < sections.length; ++i) {
      try {
        Database(sections[i], i + 1);
      } catch (error) {
        ++failures;
        var note = el('p', 'script-error', 'This part of the report could not be drawn: ' + error);
        sections[i].insertBefore(note, sections[i].firstChild);
      }
    }
    document.body.dataset.ready = failures === 0 ? '1' : 'errors';
  }

  start();
})();
