// Draws every database of the report; before printing, every row of every table.

function watchPrinting(databases) {
  var print = function (printing) {
    databases.forEach(function (db) {
      db.tables.forEach(function (table) { table.print(printing); });
    });
    document.body.dataset.printing = printing ? '1' : '0';
  };
  window.addEventListener('beforeprint', function () { print(true); });
  window.addEventListener('afterprint', function () { print(false); });
  // A print preview, and an emulated print medium, say so through the media query.
  var media = window.matchMedia('print');
  var changed = function (event) { print(event.matches); };
  if (media.addEventListener) {
    media.addEventListener('change', changed);
  } else if (media.addListener) {
    media.addListener(changed);
  }
}

function start() {
  var sections = document.querySelectorAll('section.database');
  var failures = 0;
  var databases = [];
  for (var i = 0; i < sections.length; ++i) {
    try {
      databases.push(Database(sections[i], i + 1));
    } catch (error) {
      ++failures;
      var note = el('p', 'script-error', 'This part of the report could not be drawn: ' + error);
      sections[i].insertBefore(note, sections[i].firstChild);
    }
  }
  watchPrinting(databases);
  document.body.dataset.ready = failures === 0 ? '1' : 'errors';
}

start();
