// The tooltip the page map shows over a cell.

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
