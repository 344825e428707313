// The "Evidenza" and "Struttura" panels of a document's tables, shared by structured and Markdown
// tables.
import { el, clear } from '../dom.js';
import { createGrid } from './grid.js';
import { GRID_PAGE_ROWS } from '../../knowledge/provenance.js';

function facts(container, list, note) {
  clear(container);
  const dl = el('dl', { class: 'dv-facts' });
  for (const [label, value] of list) dl.append(el('dt', {}, label), el('dd', {}, String(value ?? '')));
  container.append(dl, el('p', { class: 'dv-note' }, note));
}

function tableSelector(container, labels, current, onChoose) {
  if (labels.length < 2) return null;
  const select = el(
    'select',
    { id: 'dvTableSelect', class: 'dv-select' },
    labels.map((l, i) => el('option', { value: String(i) }, l)),
  );
  select.value = String(current);
  select.addEventListener('change', () => onChoose(Number(select.value)));
  container.append(el('label', { for: 'dvTableSelect', class: 'dv-label' }, 'Tabella nel documento'), select);
  return select;
}

function detail(label, value) {
  return el(
    'div',
    { class: 'dv-detail' },
    el('div', { class: 'dv-detail-where' }, label),
    el(
      'div',
      { class: value === null ? 'dv-detail-value is-empty' : 'dv-detail-value' },
      value === null ? 'Cella vuota' : value,
    ),
  );
}

// A selector when there are several tables, the grid of the current page, the selected cell's
// detail and the way to the text. `kind` says how one sort of table (structured or Markdown) is
// read; `panels` holds the viewer's evidence and structure panels, its analysis, the way to the
// text tab and `afterPaint(fn)`, which runs work once the grid has been painted. `view.touched`
// turns true once the person has chosen a cell, a page or a table.
export function createTablePanels(panels, tables, kind) {
  const { evidencePanel, structurePanel, analysis, showTextTab, afterPaint } = panels;
  const view = { table: 0, page: 0, row: null, column: null, selected: null, touched: false };
  // Draws the selected cell again (once more of its provenance is known).
  view.reselect = () => {
    if (view.selected) select(view.row, view.column);
  };
  clear(evidencePanel);
  const gridBox = el('div', { class: 'dv-grid-box' });
  const detailBox = el('div', { class: 'dv-detail-box', 'aria-live': 'polite' });
  const toText = el('button', { class: 'btn btn-ghost btn-small', type: 'button' }, kind.toText);
  toText.addEventListener('click', () => {
    view.touched = true;
    showTextTab();
  });
  evidencePanel.append(el('p', { class: 'dv-note' }, kind.note));
  const selector = tableSelector(evidencePanel, tables.map(kind.option), 0, (i) => {
    view.touched = true;
    view.table = i;
    view.page = 0;
    draw();
  });
  evidencePanel.append(gridBox, detailBox, toText);
  let grid = null;
  const drawStructure = () => facts(
    structurePanel,
    kind.facts(tables[view.table], view.table, view.selected),
    kind.factsNote,
  );
  function select(row, column) {
    const cell = kind.select(tables[view.table], row, column);
    if (!cell) return;
    Object.assign(view, { row, column, selected: cell.selected });
    grid.press(row, column);
    clear(detailBox);
    detailBox.append(detail(cell.where, cell.value === '' ? null : cell.value));
    analysis.setAnalysisSelection(cell.analysis);
    drawStructure();
  }
  function showPage(page) {
    const info = grid.show(page);
    view.page = info.page;
    if (info.last > info.first) select(info.first, 0);
  }
  function draw() {
    const table = tables[view.table];
    const count = kind.rowCount(table);
    grid = createGrid(gridBox, {
      headers: kind.columns(table),
      count,
      cellText: (r) => kind.cellTexts(table, r),
      cellTitle: (r, c) => kind.cellTitle(table, r, c),
      afterPaint,
      onPage: (page) => {
        view.touched = true;
        showPage(page);
      },
      onSelect: (row, column) => {
        view.touched = true;
        select(row, column);
      },
    });
    if (count) {
      showPage(view.page);
      return;
    }
    clear(gridBox);
    gridBox.append(el('p', { class: 'empty-note' }, 'Tabella senza righe dati'));
    Object.assign(view, { row: null, column: null, selected: null });
    clear(detailBox);
    analysis.setAnalysisSelection(null);
    drawStructure();
  }
  /** Shows row `row` (0-based) of table `index` with its first cell selected, as a citation asks. */
  view.showRow = (index, row) => {
    if (!tables[index] || !(row >= 0 && row < kind.rowCount(tables[index]))) return;
    view.table = index;
    view.page = Math.floor(row / GRID_PAGE_ROWS);
    if (selector) selector.value = String(index);
    draw();
    select(row, 0);
  };
  draw();
  return view;
}
