// The document viewer of the right-hand panel: one indexed document with its title and badges, its
// index text with the cited passage marked, and up to four tabs: "Evidenza" (the grid of a table,
// 40 rows a page, whose cells can be selected), "Testo fonte" (the index text, under a preview of
// the original PDF page where there is one), "Struttura" (facts about the table and the selected
// cell) and "Analisi AI" (the review panel). It reads the Document Store and never changes it.
// Document texts reach the page as text nodes only.
import { $, el, clear } from '../dom.js';
import { findHighlight } from '../../knowledge/highlight.js';
import {
  GRID_PAGE_ROWS,
  NO_PAGE,
  cellAnalysisSelection,
  cellCoordinates,
  columnName,
  gridPage,
  isValidPdfPreview,
  locateCell,
  pdfPageTarget,
  regionPercent,
  rowLineFinder,
  structuredFacts,
} from '../../knowledge/provenance.js';
import {
  findMarkdownTables,
  markdownAnalysisSelection,
  markdownColumnLabel,
  markdownFacts,
  markdownSelection,
} from '../../knowledge/markdown-tables.js';
import { createTabs } from './tabs.js';
import { createAnalysis } from './analysis-panel.js';
import { createTextView, renderMarkedText } from './text-view.js';
import './viewer.css';

export const NOT_AVAILABLE = 'Documento non disponibile';

/** The text with the first match of the highlight marked. */
export function renderHighlightedText(element, text, highlight) {
  renderMarkedText(element, text, findHighlight(text, highlight));
}

// Index texts longer than this have their row lines found after the first paint.
const DEFER_ROW_LINES = 1 << 20;

const hasText = (v) => typeof v === 'string' && v.trim() !== '';

export function createDocumentViewer(app) {
  const analysis = createAnalysis(app);
  const root = $('docViewer');
  const panels = $('dvPanels');
  const evidencePanel = el('div', { id: 'dvEvidence', class: 'dv-panel' });
  const pdfPanel = el('div', { id: 'dvPdf', class: 'dv-pdf', hidden: true });
  const textEl = el('div', { id: 'dvText', class: 'doc-text', tabindex: '0', 'aria-label': 'Testo indicizzato' });
  const textPanel = el('div', { id: 'dvSource', class: 'dv-panel' }, pdfPanel, textEl);
  const structurePanel = el('div', { id: 'dvStructure', class: 'dv-panel' });
  const analysisPanel = el('div', { id: 'dvAnalysis', class: 'dv-panel' });
  clear(panels);
  panels.append(evidencePanel, textPanel, structurePanel, analysisPanel);
  const textView = createTextView(textEl, panels);

  // What the current opening does when "Testo fonte" is shown; replaced at every opening.
  let onShowText = () => {};
  let opening = 0;
  let previewSeq = 0;
  let shownPreview = null;

  const tabs = createTabs(
    $('dvEvidenceTabs'),
    [
      { name: 'evidence', label: 'Evidenza', panel: evidencePanel },
      { name: 'text', label: 'Testo fonte', panel: textPanel },
      { name: 'structure', label: 'Struttura', panel: structurePanel },
      { name: 'analysis', label: 'Analisi AI', panel: analysisPanel },
    ],
    (name) => {
      if (name === 'text') onShowText();
    },
  );

  function scrollToMark({ focus = false } = {}) {
    if (focus) textEl.focus({ preventScroll: true });
    const mark = textEl.querySelector('mark');
    if (mark) mark.scrollIntoView({ block: 'center' });
    else panels.scrollTop = 0;
  }

  let currentText = '';
  // What the text panel shows now, so that coming back to it with the same mark draws nothing.
  let drawn = null;
  function showText(range) {
    const key = range ? range.start + ':' + range.end : '';
    if (!drawn || drawn.text !== currentText || drawn.key !== key || (range && !textView.hasMark())) {
      textView.render(currentText, range);
      drawn = { text: currentText, key };
    }
    scrollToMark();
  }
  // "Testo fonte" chosen from a grid: the text takes the focus, its mark in view.
  function showTextTab() {
    tabs.select('text');
    scrollToMark({ focus: true });
  }

  // The PDF panel. Every request carries a key made of the opening and the page it asks for, so an
  // answer for an older opening, or for another page of this one, is never shown.
  function resetPdf(visible) {
    pdfPanel.dataset.previewKey = '';
    shownPreview = null;
    clear(pdfPanel);
    pdfPanel.hidden = !visible;
  }
  function pdfMessage(text, kind = 'note') {
    clear(pdfPanel);
    pdfPanel.append(el('p', { class: 'dv-pdf-' + kind }, text));
  }
  function pdfPage({ caption, alt, preview, frame }) {
    const img = el('img', { src: preview.image, alt, width: preview.width, height: preview.height, decoding: 'async' });
    const page = el('div', { class: 'dv-page' }, img);
    if (frame) {
      const box = el('div', { class: 'dv-region', role: 'img', 'aria-label': 'Regione della tabella, non della singola cella' });
      box.style.left = frame.left + '%';
      box.style.top = frame.top + '%';
      box.style.width = frame.width + '%';
      box.style.height = frame.height + '%';
      page.append(box);
    }
    clear(pdfPanel);
    pdfPanel.append(el('p', { class: 'dv-pdf-caption' }, caption), page);
  }
  function requestPage(doc, openingKey, page, onAnswer, onFailure) {
    const key = openingKey + '#' + page + '#' + ++previewSeq;
    pdfPanel.dataset.previewKey = key;
    const current = () => pdfPanel.dataset.previewKey === key;
    Promise.resolve()
      .then(() => app.bridge.renderKnowledgePdfPage(doc, page))
      .then(
        (preview) => current() && onAnswer(preview),
        (err) => current() && onFailure(err?.message || 'errore locale'),
      );
  }

  function tablePreview(doc, openingKey, table, selected) {
    const target = pdfPageTarget(table, selected);
    if (target.page === null) {
      shownPreview = null;
      pdfPanel.dataset.previewKey = '';
      pdfMessage(NO_PAGE);
      return;
    }
    const frame = target.region ? regionPercent(target.region) : null;
    const signature = [openingKey, target.page, JSON.stringify(frame), target.firstPageOnly].join('|');
    // The page on show is not asked for again; nothing is kept once another page is asked for.
    if (shownPreview === signature) return;
    shownPreview = null;
    pdfMessage('Caricamento pagina originale ' + target.page + '…');
    requestPage(
      doc,
      openingKey,
      target.page,
      (preview) => {
        if (!isValidPdfPreview(preview, target.page)) {
          pdfMessage('Anteprima PDF non valida', 'error');
          return;
        }
        pdfPage({
          caption: 'Pagina ' + target.page + ' di ' + preview.pageCount + ' · PDF originale letto localmente',
          alt: 'Pagina ' + target.page + ' del documento originale',
          preview,
          frame,
        });
        pdfPanel.append(
          el(
            'p',
            { class: 'dv-note' },
            target.firstPageOnly
              ? 'Tabella su più pagine: mostrata la prima pagina disponibile. La cella selezionata non è localizzata.'
              : frame
                ? 'Riquadro verde = area della tabella. Non rappresenta la posizione esatta della cella.'
                : 'Nessuna geometria della tabella disponibile: nessuna evidenziazione disegnata.',
          ),
        );
        shownPreview = signature;
      },
      (message) =>
        pdfMessage('PDF originale non visualizzabile: ' + message + '. Il testo indicizzato resta disponibile qui sotto.', 'error'),
    );
  }

  function firstPagePreview(doc) {
    const openingKey = doc.id + ':' + Date.now() + ':' + Math.random();
    pdfPanel.hidden = false;
    pdfMessage('Caricamento prima pagina del PDF originale…');
    requestPage(
      doc,
      openingKey,
      1,
      (preview) => {
        if (!isValidPdfPreview(preview, 1)) {
          pdfMessage('Anteprima originale non disponibile: Anteprima PDF non valida. Il testo indicizzato rimane accessibile.', 'error');
          return;
        }
        pdfPage({
          caption: 'Pagina 1 di ' + preview.pageCount + ' · PDF originale, nessuna tabella selezionata',
          alt: 'Pagina 1 del PDF originale',
          preview,
          frame: null,
        });
      },
      (message) => pdfMessage('Anteprima originale non disponibile: ' + message + '. Il testo indicizzato rimane accessibile.', 'error'),
    );
  }

  // The grid shared by structured and Markdown tables: header, the rows of one page, the pager. The
  // grid follows the usual grid pattern: a click or the arrow keys select a cell, and the selected
  // cell is the grid's one Tab stop. Cells are plain table cells with fixed column widths, and a
  // page switch writes the new texts into the cells already in place, so that a page of a wide
  // sheet is drawn within a frame and its columns keep their place.
  function createGrid(container, { headers, count, cellText, cellTitle, onPage, onSelect }) {
    clear(container);
    const width = headers.length;
    const table = el('table', { class: 'dv-grid', role: 'grid', 'aria-rowcount': String(count + 1), 'aria-colcount': String(width) });
    table.style.width = 'max(100%, ' + width * 96 + 'px)';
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

    function addRow() {
      const row = document.createElement('tr');
      const line = [];
      for (let c = 0; c < width; c++) {
        const cell = document.createElement('td');
        cell.setAttribute('role', 'gridcell');
        cell.tabIndex = -1;
        line.push(cell);
      }
      row.append(...line);
      body.append(row);
      cells.push(line);
    }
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
      const to = { ArrowUp: [at.r - 1, at.c], ArrowDown: [at.r + 1, at.c], ArrowLeft: [at.r, at.c - 1], ArrowRight: [at.r, at.c + 1] }[e.key];
      if (!to || to[0] < 0 || to[0] >= info.last - info.first || !cells[to[0]]?.[to[1]]) return;
      e.preventDefault();
      onSelect(info.first + to[0], to[1]);
      cells[to[0]][to[1]].focus();
    });

    return {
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
          const values = cellText(r);
          const line = cells[i];
          for (let c = 0; c < width; c++) {
            const value = values[c] ?? '';
            const cell = line[c];
            const name = value ? 'dv-cell' : 'dv-cell is-empty';
            if (cell.className !== name) cell.className = name;
            cell.textContent = value || '—';
          }
        }
        label.textContent = info.label;
        previous.disabled = !info.hasPrevious;
        next.disabled = !info.hasNext;
        this.press(-1, -1);
        return info;
      },
      press(row, column) {
        if (pressed) {
          pressed.removeAttribute('aria-selected');
          pressed.tabIndex = -1;
        }
        pressed = cells[row - info.first]?.[column] ?? null;
        if (pressed) {
          pressed.setAttribute('aria-selected', 'true');
          pressed.tabIndex = 0;
        }
      },
    };
  }

  function facts(container, list, note) {
    clear(container);
    const dl = el('dl', { class: 'dv-facts' });
    for (const [label, value] of list) dl.append(el('dt', {}, label), el('dd', {}, String(value ?? '')));
    container.append(dl, el('p', { class: 'dv-note' }, note));
  }

  function tableSelector(container, labels, current, onChoose) {
    if (labels.length < 2) return;
    const select = el('select', { id: 'dvTableSelect', class: 'dv-select' }, labels.map((l, i) => el('option', { value: String(i) }, l)));
    select.value = String(current);
    select.addEventListener('change', () => onChoose(Number(select.value)));
    container.append(el('label', { for: 'dvTableSelect', class: 'dv-label' }, 'Tabella nel documento'), select);
  }

  function detail(label, value) {
    return el('div', { class: 'dv-detail' }, el('div', { class: 'dv-detail-where' }, label), el('div', { class: value === null ? 'dv-detail-value is-empty' : 'dv-detail-value' }, value === null ? 'Cella vuota' : value));
  }

  // The "Evidenza" and "Struttura" panels of a document's tables: a selector when there are
  // several, the grid of the current page, the selected cell's detail and the way to the text. `kind`
  // says how one sort of table (structured or Markdown) is read.
  function tablePanels(tables, kind) {
    const view = { table: 0, page: 0, row: null, column: null, selected: null };
    // Draws the selected cell again (once more of its provenance is known).
    view.reselect = () => {
      if (view.selected) select(view.row, view.column);
    };
    clear(evidencePanel);
    const gridBox = el('div', { class: 'dv-grid-box' });
    const detailBox = el('div', { class: 'dv-detail-box', 'aria-live': 'polite' });
    const toText = el('button', { class: 'btn btn-ghost btn-small', type: 'button' }, kind.toText);
    toText.addEventListener('click', () => showTextTab());
    evidencePanel.append(el('p', { class: 'dv-note' }, kind.note));
    tableSelector(evidencePanel, tables.map(kind.option), 0, (i) => {
      view.table = i;
      view.page = 0;
      draw();
    });
    evidencePanel.append(gridBox, detailBox, toText);
    let grid = null;
    const drawStructure = () => facts(structurePanel, kind.facts(tables[view.table], view.table, view.selected), kind.factsNote);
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
        onPage: showPage,
        onSelect: select,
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
    draw();
    return view;
  }

  function showStructuredTables(doc, ref) {
    const kd = doc.knowledgeDocument;
    if (!kd || !Array.isArray(kd.tables) || !kd.tables.length) return false;
    const source = kd.source ?? {};
    const tables = kd.tables.map((t, index) => ({ ...t, index, columns: t.headers, format: source.format, sourceName: source.fileName }));
    const isPdf = source.format === 'pdf';
    const openingKey = doc.id + ':' + Date.now() + ':' + Math.random();
    // Finding the row lines takes a pass over the index text: for a long text it is done once the
    // grid has been painted, and the selected cell is then drawn again with its row line.
    const long = doc.fullText.length > DEFER_ROW_LINES;
    let rowLine = long ? null : rowLineFinder(doc.fullText);
    const findRowLines = () => {
      if (rowLine) return false;
      rowLine = rowLineFinder(doc.fullText);
      return true;
    };
    resetPdf(false);
    tabs.show(['evidence', 'text', 'structure', 'analysis']);
    const view = tablePanels(tables, {
      note: 'Dati strutturati estratti automaticamente da ' + doc.title + '. Seleziona una cella per leggere la provenienza disponibile.',
      toText: 'Mostra nel testo indicizzato',
      option: (t, i) => 'Tabella ' + (i + 1) + (t.origin?.sheet ? ' · ' + t.origin.sheet : ''),
      columns: (t) => t.headers.map((h, c) => columnName(t.headers, c)),
      rowCount: (t) => t.rows.length,
      cellTexts: (t, r) => t.rows[r].cellValues?.() ?? t.rows[r].cells.map((cell) => cell.value),
      cellTitle: (t, r, c) => 'Riga ' + t.rows[r].index + ', colonna ' + columnName(t.headers, c),
      select(t, r, c) {
        const selected = locateCell(t, r, c, doc.fullText, rowLine ?? (() => -1));
        return { selected, where: cellCoordinates(selected), value: selected.originalValue, analysis: cellAnalysisSelection(t, r, selected, doc.fullText) };
      },
      facts: (t, position, selected) => structuredFacts({ title: doc.title, table: t, position, count: tables.length, selected }),
      factsNote:
        'I valori provengono dall’estrattore locale. La regione PDF è riferita alla tabella, NON alla cella. Il testo evidenziato è l’indice ricostruito, non il PDF originale. Una verifica AI eventuale è un rapporto consultivo separato.',
    });
    if (long) {
      const mine = opening;
      requestAnimationFrame(() =>
        setTimeout(() => {
          if (mine === opening && findRowLines()) view.reselect();
        }),
      );
    }
    onShowText = () => {
      if (findRowLines()) view.reselect();
      if (isPdf) {
        pdfPanel.hidden = false;
        tablePreview(doc, openingKey, tables[view.table], view.selected);
      }
      const s = view.selected;
      if (s?.sourceRange) {
        showText(s.cellRange && s.cellRange.end > s.cellRange.start ? s.cellRange : s.sourceRange);
      } else {
        showText(findHighlight(currentText, ref.highlight));
      }
    };
    return true;
  }

  function showDocumentEvidence(doc, ref) {
    resetPdf(false);
    const tables = findMarkdownTables(doc);
    clear(evidencePanel);
    clear(structurePanel);
    if (!tables.length) {
      tabs.show(['text', 'analysis']);
      analysis.setAnalysisSelection(null);
      onShowText = () => showText(findHighlight(currentText, ref.highlight));
      if (doc.knowledgeDocument?.source?.format === 'pdf') firstPagePreview(doc);
      return 'text';
    }
    tabs.show(['evidence', 'text', 'structure', 'analysis']);
    const view = tablePanels(tables, {
      note: 'Valori letti dal documento Markdown indicizzato. Seleziona una cella per risalire alla sua riga esatta nel testo.',
      toText: 'Mostra cella nel testo fonte',
      option: (t, i) => 'Tabella ' + (i + 1) + ' · riga ' + t.headerLine,
      columns: (t) => t.columns.map((_, c) => markdownColumnLabel(t, c)),
      rowCount: (t) => t.rows.length,
      cellTexts: (t, r) => t.rows[r].cells.map((c) => c.value),
      cellTitle: (t, r, c) => 'Seleziona riga ' + t.rows[r].line + ', ' + markdownColumnLabel(t, c),
      select(t, r, c) {
        const selected = markdownSelection(t, r, c);
        if (!selected) return null;
        return {
          selected,
          where: 'Riga ' + selected.rowLine + ' del testo · ' + selected.columnLabel + ' (colonna ' + selected.column + ')',
          value: selected.rawValue,
          analysis: markdownAnalysisSelection(selected),
        };
      },
      facts: (t, position, selected) => markdownFacts({ title: doc.title, table: t, count: tables.length, selected }),
      factsNote: 'Riferimenti al testo Markdown indicizzato. Non sono coordinate di pagina, né una validazione del documento originale.',
    });
    onShowText = () => {
      const s = view.selected;
      if (s) showText(s.rawValue === '' ? s.sourceRange : s.cellRange);
      else showText(findHighlight(currentText, ref.highlight));
    };
    return hasText(ref.highlight) ? 'text' : 'evidence';
  }

  function close() {
    analysis.detach();
    resetPdf(false);
    opening++;
  }

  async function openDocument(ref) {
    analysis.detach();
    const mine = ++opening;
    const docId = ref && typeof ref === 'object' ? ref.docId : null;
    const doc = docId ? await app.store.get(docId) : null;
    if (mine !== opening) return;
    if (!doc) {
      app.toast(NOT_AVAILABLE);
      return;
    }
    $('dvTitle').textContent = doc.title;
    const badges = $('dvBadges');
    clear(badges);
    for (const [key, value] of Object.entries(doc.meta ?? {})) badges.append(el('span', { class: 'badge' }, key + ': ' + value));
    if (ref.page !== null && ref.page !== undefined && ref.page !== '') badges.append(el('span', { class: 'badge' }, 'pagina: ' + ref.page));
    currentText = typeof doc.fullText === 'string' ? doc.fullText : '';
    // The text panel is drawn when it is shown: a sheet's index text can be very long.
    textView.clear();
    drawn = null;
    analysis.setAnalysisSelection(null);
    onShowText = () => showText(findHighlight(currentText, ref.highlight));
    let first;
    if (showStructuredTables(doc, ref)) first = hasText(ref.highlight) ? 'text' : 'evidence';
    else first = showDocumentEvidence(doc, ref);
    analysis.AnalysisPanel(doc, analysisPanel);
    tabs.select(first, { quiet: true });
    app.layout.showDocViewer();
    if (first === 'text') {
      onShowText();
      requestAnimationFrame(() => {
        if (mine === opening && !textPanel.hidden && !root.hidden) scrollToMark({ focus: true });
      });
    }
  }

  return { openDocument, close, renderHighlightedText, setAnalysisSelection: analysis.setAnalysisSelection };
}
