import { el, clear } from '../dom.js';
import { GRID_PAGE_ROWS, gridPage } from '../../knowledge/provenance.js';
import { afterPaint as afterFramePainted } from './after-paint.js';

// The grid shared by structured and Markdown tables: header, the rows of one page, the pager. The
// grid follows the usual grid pattern: a click or the arrow keys select a cell, and the selected
// cell is the grid's one Tab stop. Cells are plain table cells with fixed column widths, and a
// page switch writes the new texts into the cells already in place, so that a page of a wide
// sheet is drawn within a frame and its columns keep their place.
//
// A new grid is drawn first with the columns the panel can show, then the others are added in
// the task after that frame, out of sight to the right: the header row, drawn whole, keeps every
// column's width and place meanwhile. Laying out a wide sheet's hundreds of cells at once would
// hold the first frame up.

const COLUMN_WIDTH = 96;

// The columns a panel `width` pixels wide can show, one more for a partly shown one.
const columnsShown = (width) => Math.ceil(width / COLUMN_WIDTH) + 1;

export function createGrid(
  container,
  { headers, count, cellText, cellTitle, onPage, onSelect, afterPaint = afterFramePainted },
) {
  clear(container);
  const width = headers.length;
  const table = el(
    'table',
    { class: 'dv-grid', role: 'grid', 'aria-rowcount': String(count + 1), 'aria-colcount': String(width) },
  );
  table.style.width = 'max(100%, ' + width * COLUMN_WIDTH + 'px)';
  const body = document.createElement('tbody');
  table.append(el('thead', {}, el('tr', {}, headers.map((h) => el('th', { scope: 'col', title: h }, h)))), body);
  container.append(el('div', { class: 'dv-grid-scroll' }, table));
  const previous = el('button', { class: 'btn btn-ghost btn-small', type: 'button' }, '← Precedenti');
  const next = el('button', { class: 'btn btn-ghost btn-small', type: 'button' }, 'Successive →');
  const label = el('span', { class: 'dv-pager-label', 'aria-live': 'polite' });
  if (count > GRID_PAGE_ROWS) container.append(el('div', { class: 'dv-pager' }, previous, label, next));
  let info = gridPage(count, 0);
  previous.addEventListener('click', () => onPage(info.page - 1));
  next.addEventListener('click', () => onPage(info.page + 1));
  const cells = [];
  const titled = new Set();
  let pressed = null;
  let pressedAt = null;
  // The columns each row has so far.
  const panel = container.closest('.inspector');
  let built = Math.min(width, columnsShown(panel ? panel.getBoundingClientRect().width : window.innerWidth));

  const newCell = () => {
    const cell = document.createElement('td');
    cell.setAttribute('role', 'gridcell');
    cell.tabIndex = -1;
    return cell;
  };
  function addRow() {
    const row = document.createElement('tr');
    const line = [];
    for (let c = 0; c < built; c++) line.push(newCell());
    row.append(...line);
    body.append(row);
    cells.push(line);
  }
  function fill(line, values, from) {
    for (let c = from; c < line.length; c++) {
      const value = values[c] ?? '';
      const cell = line[c];
      const name = value ? 'dv-cell' : 'dv-cell is-empty';
      if (cell.className !== name) cell.className = name;
      cell.textContent = value || '—';
    }
  }
  // Adds the other columns to every row, with the texts of the page on show, unless the grid has
  // left the page.
  function addColumns() {
    if (built >= width || !table.isConnected) return;
    const from = built;
    built = width;
    const rows = info.last - info.first;
    for (let i = 0; i < cells.length; i++) {
      const line = cells[i];
      const added = [];
      for (let c = from; c < built; c++) added.push(newCell());
      line.push(...added);
      body.rows[i].append(...added);
      if (i < rows) fill(line, cellText(info.first + i), from);
    }
    if (pressedAt) grid.press(pressedAt.row, pressedAt.column);
  }
  if (built < width) afterPaint(addColumns);
  const position = (target) => {
    const cell = target instanceof Element ? target.closest('.dv-cell') : null;
    if (!cell) return null;
    const r = cell.parentElement.sectionRowIndex;
    return { r, c: cells[r].indexOf(cell) };
  };
  // A cell's tooltip is written when the pointer comes to it, not for every cell of every page.
  table.addEventListener('pointerover', (e) => {
    const at = position(e.target);
    if (!at) return;
    cells[at.r][at.c].title = cellTitle(info.first + at.r, at.c);
    titled.add(cells[at.r][at.c]);
  });
  table.addEventListener('click', (e) => {
    const at = position(e.target);
    if (at) onSelect(info.first + at.r, at.c);
  });
  table.addEventListener('keydown', (e) => {
    const at = position(e.target);
    if (!at) return;
    const to = {
      ArrowUp: [at.r - 1, at.c],
      ArrowDown: [at.r + 1, at.c],
      ArrowLeft: [at.r, at.c - 1],
      ArrowRight: [at.r, at.c + 1],
    }[e.key];
    if (!to || to[0] < 0 || to[0] >= info.last - info.first || !cells[to[0]]?.[to[1]]) return;
    e.preventDefault();
    onSelect(info.first + to[0], to[1]);
    cells[to[0]][to[1]].focus();
  });

  const grid = {
    /** Shows page `page` (clamped); answers its {first, last, page, …}. */
    show(page) {
      info = gridPage(count, page);
      const rows = info.last - info.first;
      for (const cell of titled) cell.removeAttribute('title');
      titled.clear();
      while (cells.length < rows) addRow();
      for (let i = 0; i < cells.length; i++) {
        const tr = body.rows[i];
        tr.hidden = i >= rows;
        if (i >= rows) continue;
        const r = info.first + i;
        tr.setAttribute('aria-rowindex', String(r + 2));
        fill(cells[i], cellText(r), 0);
      }
      label.textContent = info.label;
      const focused = document.activeElement;
      previous.disabled = !info.hasPrevious;
      next.disabled = !info.hasNext;
      // A pager button that has just reached its end keeps no focus: it goes to the other one.
      if ((focused === previous || focused === next) && focused.disabled) {
        const other = focused === next ? previous : next;
        if (!other.disabled) other.focus();
      }
      grid.press(-1, -1);
      return info;
    },
    press(row, column) {
      if (pressed) {
        pressed.removeAttribute('aria-selected');
        pressed.tabIndex = -1;
      }
      pressed = cells[row - info.first]?.[column] ?? null;
      // A cell of a column not added yet is marked when it comes.
      pressedAt = !pressed && row >= info.first && row < info.last && column < width ? { row, column } : null;
      if (pressed) {
        pressed.setAttribute('aria-selected', 'true');
        pressed.tabIndex = 0;
      }
    },
  };
  return grid;
}
