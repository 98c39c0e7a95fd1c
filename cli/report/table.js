// The rows of a table: a page of them at a time, sortable by any column (values in SQLite's
// order), filtered by any text, the rows from one place of the page map, the provenance folded
// or unfolded; in print every row, folded texts open.

function makeToolbar(view) {
  var bar = view.toolbar = el('div', 'toolbar');
  view.input = el('input');
  view.input.type = 'search';
  view.input.placeholder = 'filter rows (any field or value)';
  view.input.setAttribute('aria-label', 'filter the rows of this table');
  view.chip = el('span', 'chip');
  view.chip.hidden = true;
  view.chipText = el('span');
  view.chipClose = el('button', '', '\u00d7');
  view.chipClose.title = 'show rows from every place';
  view.chip.appendChild(view.chipText);
  view.chip.appendChild(view.chipClose);
  view.fold = el('button', 'provenance-toggle');
  view.previous = el('button', '', '\u25c0 previous');
  view.next = el('button', '', 'next \u25b6');
  view.status = el('span', 'shown');
  [view.input, view.chip, view.fold, view.previous, view.next, view.status].forEach(function (n) {
    bar.appendChild(n);
  });
}

function makeTable(view) {
  var scroller = el('div', 'scroller');
  var table = el('table', 'rows');
  view.thead = el('thead');
  view.tbody = el('tbody');
  table.appendChild(view.thead);
  table.appendChild(view.tbody);
  scroller.appendChild(table);
  view.element.appendChild(view.toolbar);
  view.element.appendChild(scroller);
}

function visibleColumns(view) {
  var level = view.state.unfolded ? 'where' : 'detail';
  return view.columns.map(function (column, i) { return i; })
    .filter(function (i) { return view.columns[i].level !== level; });
}

function renderHead(view) {
  view.thead.textContent = '';
  var tr = el('tr');
  visibleColumns(view).forEach(function (c) {
    var column = view.columns[c];
    var th = el('th', column.value ? 'value-column' : column.provenance ? 'provenance' : '');
    if (view.state.sort === c) th.className += view.state.descending ? ' sorted-desc' : ' sorted-asc';
    var button = el('button', '', column.label);
    button.title = 'sort by ' + column.label;
    button.addEventListener('click', function () {
      view.state.descending = view.state.sort === c ? !view.state.descending : false;
      view.state.sort = c;
      view.state.offset = 0;
      apply(view);
    });
    th.appendChild(button);
    tr.appendChild(th);
  });
  view.thead.appendChild(tr);
  view.fold.textContent = view.state.unfolded ? '\u25c2 less provenance' : 'more provenance \u25b8';
  view.fold.setAttribute('aria-expanded', view.state.unfolded ? 'true' : 'false');
}

function searchText(view, i) {
  if (view.search[i] === undefined) {
    var row = view.rows[i];
    view.search[i] = view.columns.map(function (column) { return column.text(row, i); })
      .join('\u0001').toLowerCase();
  }
  return view.search[i];
}

// Sorts and filters the rows, then draws the table.
function apply(view) {
  var state = view.state;
  if (state.sort >= 0) {
    var column = view.columns[state.sort];
    var rows = view.rows;
    view.order = rows.map(function (row, i) { return i; });
    view.order.sort(function (i, j) {
      var result = column.compare(rows[i], rows[j], i, j);
      if (state.descending) result = -result;
      return result || i - j;
    });
  }
  var needle = state.filter.toLowerCase();
  view.shown = view.order.filter(function (i) {
    if (state.place !== null && !view.rows[i][ROW.places].some(function (place) {
      return placeKey(place) === state.place;
    })) {
      return false;
    }
    return needle === '' || searchText(view, i).indexOf(needle) >= 0;
  });
  if (state.offset >= view.shown.length) {
    state.offset = Math.max(0, view.shown.length - ROWS_PER_VIEW);
  }
  state.offset -= state.offset % ROWS_PER_VIEW;
  renderHead(view);
  renderBody(view);
}
