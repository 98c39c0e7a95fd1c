// A table's section: its rows, drawn by the functions of table.js and table-body.js.

function listen(view) {
  var state = view.state;
  var pending = 0;
  var filter = function () {
    clearTimeout(pending);
    state.filter = view.input.value;
    state.offset = 0;
    apply(view);
  };
  view.input.addEventListener('input', function () {
    clearTimeout(pending);
    pending = setTimeout(filter, view.rows.length > 20000 ? 250 : 60);
  });
  view.input.addEventListener('change', filter);
  view.fold.addEventListener('click', function () {
    state.unfolded = !state.unfolded;
    apply(view);
  });
  view.previous.addEventListener('click', function () {
    state.offset = Math.max(0, state.offset - ROWS_PER_VIEW);
    renderBody(view);
  });
  view.next.addEventListener('click', function () {
    state.offset += ROWS_PER_VIEW;
    renderBody(view);
  });
  view.chipClose.addEventListener('click', function () {
    state.place = null;
    view.chip.hidden = true;
    apply(view);
  });
}

function TableView(section, db) {
  var meta = data(section.querySelector('script.table-meta'));
  var rows = data(section.querySelector('script.table-rows'));
  var view = {
    section: section, element: section.querySelector('.rows-view'), rows: rows, search: [],
    columns: tableColumns(meta, rows, db),
    order: rows.map(function (row, i) { return i; }),
    state: {filter: '', place: null, sort: -1, descending: false, offset: 0, unfolded: false,
      printing: false}
  };
  view.shown = view.order;
  makeToolbar(view);
  makeTable(view);
  listen(view);
  apply(view);
  return {
    name: meta.name, rows: rows, flags: meta.flags, section: section,
    showPlace: function (key, label, focus) { showPlace(view, key, label, focus); },
    print: function (printing) {
      view.state.printing = printing;
      renderBody(view);
    }
  };
}
