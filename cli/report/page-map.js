// The grids of a database's page map: its pages, and the frames of its log and the records of
// its journal.

function mainMap(db, map, container) {
  var pages = map.kinds.length;
  var intro = el('p', 'map-note');
  container.appendChild(intro);
  if (pages === 0) {
    intro.textContent = 'No page map: ' + (map.problem || 'the database could not be read') + '.';
    return;
  }
  intro.textContent = plural(pages, 'page', 'pages') + ' of ' + map.pageSize.toLocaleString('en') +
    ' bytes, as the live view has them' + (map.filePages !== pages
      ? ' (the database file alone holds ' + plural(map.filePages, 'page', 'pages') + ')' : '') +
    '. Hover over a page for what it is and what came from it; click it to list its rows.';
  var trees = {};
  map.trees.forEach(function (tree) { trees[tree[0]] = tree[1]; });
  var owners = new Array(pages);
  var page = 0;
  map.owners.forEach(function (run) {
    for (var k = 0; k < run[1]; ++k) owners[page++] = run[0];
  });
  var used = {};
  for (var p = 0; p < pages; ++p) used[map.kinds.charCodeAt(p) - 48] = true;
  legend(container, KINDS.filter(function (kind, k) { return used[k]; })
    .map(function (kind) { return [kind[1], kind[2]]; }), true);
  var kind = function (i) { return KINDS[map.kinds.charCodeAt(i) - 48]; };
  db.grids.main = Grid(container, {
    count: pages,
    base: 1,
    color: function (i) { return kind(i)[2]; },
    marked: function (i) { return db.at['p' + (i + 1)] !== undefined; },
    describe: function (i) {
      var owner = owners[i];
      var line = 'page ' + (i + 1) + ' \u00b7 ' + kind(i)[1];
      if (owner) {
        line += trees[owner] !== undefined ? ' of ' + trees[owner]
          : ' (b-tree of root page ' + owner + ')';
      }
      if (i + 1 > map.filePages) line += ' \u00b7 only in the log';
      return [line].concat(rowLines(db, 'p' + (i + 1)));
    },
    select: function (i) { listRows(db, 'p' + (i + 1), 'page ' + (i + 1)); }
  });
}

// One grid for the log's frames or the journal's records: `file` is [image, heading, what a
// cell is, the key's letter].
function imageMap(db, map, container, file) {
  var images = map.images.filter(function (image) { return image[0] === file[0]; });
  if (images.length === 0) return;
  container.appendChild(el('h4', '', file[1] + ': ' + plural(images.length, file[2],
    file[2] + 's')));
  var states = {};
  images.forEach(function (image) { states[image[1]] = true; });
  legend(container, STATES.filter(function (state, s) { return states[s]; })
    .map(function (state) { return [state[1], state[2]]; }), true);
  var byNumber = {};
  images.forEach(function (image) { byNumber[image[2]] = image; });
  var first = images[0][2];
  var label = function (n) { return (file[0] === 1 ? 'log ' : 'journal ') + file[2] + ' ' + n; };
  db.grids[file[3]] = Grid(container, {
    count: images[images.length - 1][2] - first + 1,
    base: first,
    color: function (i) {
      var image = byNumber[first + i];
      return image ? STATES[image[1]][2] : '#ffffff';
    },
    marked: function (i) { return db.at[file[3] + (first + i)] !== undefined; },
    describe: function (i) {
      var image = byNumber[first + i];
      if (!image) return [label(first + i) + ' \u00b7 no whole image'];
      var line = label(image[2]) + ' \u00b7 image of page ' + image[3] + ' \u00b7 ' +
        STATES[image[1]][1];
      if (image[4] > 0) line += ', transaction ' + image[4];
      if (image[5]) line += ' (commit frame)';
      return [line].concat(rowLines(db, file[3] + image[2]));
    },
    select: function (i) { listRows(db, file[3] + (first + i), label(first + i)); }
  });
}

function logMaps(db, map, container) {
  imageMap(db, map, container, [1, 'Write-ahead log', 'frame', 'w']);
  imageMap(db, map, container, [2, 'Rollback journal', 'record', 'j']);
}
