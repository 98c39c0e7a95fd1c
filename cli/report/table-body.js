// The rows a table view draws, and how many it says it shows.

function renderRow(view, visible, i) {
  var row = view.rows[i];
  var tr = el('tr');
  tr.dataset.row = String(i);
  visible.forEach(function (c) {
    var column = view.columns[c];
    var td = el('td', column.numeric ? 'num' : '');
    if (column.render) {
      column.render(td, row);
    } else {
      appendVisible(td, column.text(row, i));
    }
    tr.appendChild(td);
  });
  if (view.state.printing) {
    tr.querySelectorAll('details').forEach(function (details) { details.open = true; });
  }
  return tr;
}

function renderBody(view) {
  var state = view.state;
  var shown = view.shown;
  view.tbody.textContent = '';
  var visible = visibleColumns(view);
  // In print every row is drawn, not one page of them.
  var first = state.printing ? 0 : state.offset;
  var end = state.printing ? shown.length : Math.min(shown.length, state.offset + ROWS_PER_VIEW);
  for (var k = first; k < end; ++k) view.tbody.appendChild(renderRow(view, visible, shown[k]));
  var total = view.rows.length;
  var filtered = shown.length !== total;
  view.status.textContent = shown.length === 0
    ? (filtered ? 'no row matches (of ' + plural(total, 'row', 'rows') + ')' : 'no rows')
    : 'rows ' + (first + 1).toLocaleString('en') + '\u2013' + end.toLocaleString('en') +
      ' of ' + shown.length.toLocaleString('en') +
      (filtered ? ' (filtered from ' + total.toLocaleString('en') + ')' : '');
  view.previous.disabled = first === 0;
  view.next.disabled = end >= shown.length;
  view.element.dataset.total = String(total);
  view.element.dataset.shown = String(shown.length);
  view.element.dataset.rendered = String(end - first);
}

// Shows only the rows that stood at `key` ("p17": page 17 of the database, "w3": frame 3 of the
// log, "j2": record 2 of the journal), the row `focus` among them.
function showPlace(view, key, label, focus) {
  view.state.place = key;
  view.chipText.textContent = label + ' ';
  view.chip.hidden = false;
  view.state.offset = 0;
  apply(view);
  var at = focus === undefined ? -1 : view.shown.indexOf(focus);
  if (at < 0) {
    view.section.scrollIntoView({block: 'start'});
    return;
  }
  view.state.offset = at - at % ROWS_PER_VIEW;
  renderBody(view);
  var tr = view.tbody.querySelector('tr[data-row="' + focus + '"]');
  if (tr) {
    tr.className = 'flash';
    tr.scrollIntoView({block: 'center'});
  }
}
