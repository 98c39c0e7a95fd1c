// A grid of cells on canvases: one cell per page (or log frame), readable up to millions of
// cells: the cells shrink and the rows wrap onto several canvases, each of a size every browser
// draws.

var MARK = '#111111';
var MAX_CANVAS_ROWS = 2000;
var GUTTER = 64;

// The largest cells whose grid stays about a screen high; cells of four pixels (still one can
// point at) while such a grid stays within 8000 pixels; smaller ones only past that.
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

// Paints the rows [first, first + canvasRows) of the grid on `canvas`; answers how many of
// their cells are marked.
function paintCanvas(canvas, plan, layout, first, canvasRows) {
  var context = canvas.getContext('2d');
  var marked = 0;
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  // The number of the first cell of every few rows, in a gutter at the left.
  var labelEvery = Math.max(1, Math.ceil(12 / layout.cell));
  context.font = '10px sans-serif';
  context.textBaseline = 'top';
  var cell = layout.cell;
  var gap = cell >= 4 ? 1 : 0;
  var inset = cell >= 8 ? Math.floor(cell / 4) : 0;
  for (var r = 0; r < canvasRows; ++r) {
    var index = (first + r) * layout.columns;
    var y = r * cell;
    if ((first + r) % labelEvery === 0 && y + 10 <= canvas.height) {
      context.fillStyle = '#5f6670';
      context.fillText(String(index + plan.base), 2, y);
    }
    for (var c = 0; c < layout.columns && index + c < plan.count; ++c) {
      var x = GUTTER + c * cell;
      context.fillStyle = plan.color(index + c);
      context.fillRect(x, y, cell - gap, cell - gap);
      if (!plan.marked(index + c)) continue;
      ++marked;
      context.fillStyle = MARK;
      context.fillRect(x + inset, y + inset, cell - gap - 2 * inset, cell - gap - 2 * inset);
    }
  }
  return marked;
}

// The cell under the pointer of `event` on `canvas`, or -1.
function cellAt(canvas, event, plan, layout) {
  var box = canvas.getBoundingClientRect();
  var x = (event.clientX - box.left) * canvas.width / box.width - GUTTER;
  var y = (event.clientY - box.top) * canvas.height / box.height;
  if (x < 0) return -1;
  var column = Math.floor(x / layout.cell);
  var row = Number(canvas.dataset.firstRow) + Math.floor(y / layout.cell);
  if (column >= layout.columns) return -1;
  var i = row * layout.columns + column;
  return i < plan.count ? i : -1;
}

// Hovering over a cell of `canvas` names it; a click marks it and selects it.
function watchCanvas(canvas, plan, layout, highlight) {
  canvas.addEventListener('mousemove', function (event) {
    var i = cellAt(canvas, event, plan, layout);
    if (i < 0) {
      hideTooltip();
      return;
    }
    showTooltip(plan.describe(i), event.clientX, event.clientY);
  });
  canvas.addEventListener('mouseleave', hideTooltip);
  canvas.addEventListener('click', function (event) {
    var i = cellAt(canvas, event, plan, layout);
    if (i >= 0) {
      highlight(i, false);
      plan.select(i);
    }
  });
}

// `plan`: count, base, color(i), marked(i), describe(i) -> lines, select(i); cells from 0.
function Grid(container, plan) {
  var layout = gridLayout(plan.count);
  var rows = Math.ceil(plan.count / layout.columns);
  var wrapper = el('div', 'grid');
  var canvases = [];
  var marker = el('div', 'marker');
  marker.hidden = true;
  var marked = 0;
  for (var first = 0; first < rows; first += MAX_CANVAS_ROWS) {
    var canvasRows = Math.min(MAX_CANVAS_ROWS, rows - first);
    var canvas = el('canvas');
    canvas.width = GUTTER + layout.columns * layout.cell;
    canvas.height = canvasRows * layout.cell;
    canvas.dataset.firstRow = String(first);
    canvases.push(canvas);
    wrapper.appendChild(canvas);
    marked += paintCanvas(canvas, plan, layout, first, canvasRows);
  }
  wrapper.appendChild(marker);
  container.appendChild(wrapper);

  function highlight(i, scroll) {
    var row = Math.floor(i / layout.columns);
    var column = i % layout.columns;
    var canvas = canvases[Math.floor(row / MAX_CANVAS_ROWS)];
    var size = Math.max(layout.cell, 6);
    var offset = (size - layout.cell) / 2;
    marker.style.left = (GUTTER + column * layout.cell - 3 - offset) + 'px';
    marker.style.top = (canvas.offsetTop + (row % MAX_CANVAS_ROWS) * layout.cell - 3 - offset) +
      'px';
    marker.style.width = (size + 6) + 'px';
    marker.style.height = (size + 6) + 'px';
    marker.hidden = false;
    wrapper.dataset.highlight = String(i + plan.base);
    if (scroll) marker.scrollIntoView({block: 'center', inline: 'nearest'});
  }

  canvases.forEach(function (canvas) { watchCanvas(canvas, plan, layout, highlight); });

  wrapper.dataset.drawn = '1';
  wrapper.dataset.cells = String(plan.count);
  wrapper.dataset.marked = String(marked);
  wrapper.dataset.columns = String(layout.columns);
  wrapper.dataset.cell = String(layout.cell);
  wrapper.dataset.gutter = String(GUTTER);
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
