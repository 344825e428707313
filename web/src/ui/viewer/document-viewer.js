// The document viewer of the right-hand panel: one indexed document with its title and badges, its
// index text with the cited passage marked, and up to four tabs: "Evidenza" (the grid of a table,
// 40 rows a page, whose cells can be selected), "Testo fonte" (the index text, under a preview of
// the original PDF page where there is one), "Struttura" (facts about the table and the selected
// cell) and "Analisi AI" (the review panel). It reads the Document Store and never changes it.
// Document texts reach the page as text nodes only.
import { $, el, clear } from '../dom.js';
import { findHighlight } from '../../knowledge/highlight.js';
import {
  cellAnalysisSelection,
  cellCoordinates,
  citedRow,
  columnName,
  locateCell,
  pageBlockRange,
  rowAtLine,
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
import { createPdfPreview } from './pdf-preview.js';
import { createTablePanels } from './table-panels.js';
import { createAnalysis } from './analysis-panel.js';
import { createTextView, renderMarkedText } from './text-view.js';
import { nextTask, runSliced } from '../../knowledge/slices.js';
import { afterPaint } from './after-paint.js';
import './viewer.css';

export const NOT_AVAILABLE = 'Documento non disponibile';

/** The text with the first match of the highlight marked. */
export function renderHighlightedText(element, text, highlight) {
  renderMarkedText(element, text, findHighlight(text, highlight));
}

// Index texts longer than this have their row lines found after the first paint.
const DEFER_ROW_LINES = 1 << 20;

const hasText = (v) => typeof v === 'string' && v.trim() !== '';


// How the viewer reads a document's structured tables; `rowLine(table)` answers the row-line finder
// of its index text once it may be asked about that table.
function structuredKind(doc, tables, rowLine) {
  return {
    note:
      'Dati strutturati estratti automaticamente da ' + doc.title +
      '. Seleziona una cella per leggere la provenienza disponibile.',
    toText: 'Mostra nel testo indicizzato',
    option: (t, i) => 'Tabella ' + (i + 1) + (t.origin?.sheet ? ' · ' + t.origin.sheet : ''),
    columns: (t) => t.headers.map((h, c) => columnName(t.headers, c)),
    rowCount: (t) => t.rows.length,
    cellTexts: (t, r) => t.rows[r].cellValues?.() ?? t.rows[r].cells.map((cell) => cell.value),
    cellTitle: (t, r, c) => 'Riga ' + t.rows[r].index + ', colonna ' + columnName(t.headers, c),
    select(t, r, c) {
      const selected = locateCell(t, r, c, doc.fullText, rowLine(t) ?? (() => -1));
      return {
        selected,
        where: cellCoordinates(selected),
        value: selected.originalValue,
        analysis: cellAnalysisSelection(t, r, selected, doc.fullText),
      };
    },
    facts: (t, position, selected) => structuredFacts({
      title: doc.title,
      table: t,
      position,
      count: tables.length,
      selected,
    }),
    factsNote:
      'I valori provengono dall’estrattore locale. La regione PDF è riferita alla tabella, NON alla cella. Il ' +
      'testo evidenziato è l’indice ricostruito, non il PDF originale. Una verifica AI eventuale è un rapporto ' +
      'consultivo separato.',
  };
}

// How the viewer reads the Markdown tables of a document's index text.
function markdownKind(doc, tables) {
  return {
    note:
      'Valori letti dal documento Markdown indicizzato. Seleziona una cella per risalire alla sua riga esatta nel ' +
      'testo.',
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
        where:
          'Riga ' + selected.rowLine + ' del testo · ' + selected.columnLabel + ' (colonna ' + selected.column + ')',
        value: selected.rawValue,
        analysis: markdownAnalysisSelection(selected),
      };
    },
    facts: (t, position, selected) => markdownFacts({ title: doc.title, table: t, count: tables.length, selected }),
    factsNote:
      'Riferimenti al testo Markdown indicizzato. Non sono coordinate di pagina, né una validazione del documento ' +
      'originale.',
  };
}

// The four panels of the viewer, put in place of whatever the panel box held.
function buildPanels() {
  const panels = $('dvPanels');
  const evidencePanel = el('div', { id: 'dvEvidence', class: 'dv-panel' });
  const pdfPanel = el('div', { id: 'dvPdf', class: 'dv-pdf', hidden: true });
  const textEl = el('div', { id: 'dvText', class: 'doc-text', tabindex: '0', 'aria-label': 'Testo indicizzato' });
  const textNote = el('p', { id: 'dvTextNote', class: 'dv-note', role: 'status', hidden: true });
  const textPanel = el('div', { id: 'dvSource', class: 'dv-panel' }, pdfPanel, textNote, textEl);
  const structurePanel = el('div', { id: 'dvStructure', class: 'dv-panel' });
  const analysisPanel = el('div', { id: 'dvAnalysis', class: 'dv-panel' });
  clear(panels);
  panels.append(evidencePanel, textPanel, structurePanel, analysisPanel);
  return { panels, evidencePanel, pdfPanel, textEl, textNote, textPanel, structurePanel, analysisPanel };
}

// The index text of the opened document in the "Testo fonte" panel, with a note above it when what
// was asked for cannot be marked as it is.
function createSourceText(textEl, textNote, panels) {
  const textView = createTextView(textEl, panels);
  let currentText = '';
  // What the text panel shows now, so that coming back to it with the same mark draws nothing.
  let drawn = null;
  function scrollToMark({ focus = false } = {}) {
    if (focus) textEl.focus({ preventScroll: true });
    const mark = textEl.querySelector('mark');
    if (mark) mark.scrollIntoView({ block: 'center' });
    else panels.scrollTop = 0;
  }
  function note(text) {
    textNote.textContent = text ?? '';
    textNote.hidden = !text;
  }
  function showText(range, noteText = null) {
    note(noteText);
    const key = range ? range.start + ':' + range.end : '';
    if (!drawn || drawn.text !== currentText || drawn.key !== key || (range && !textView.hasMark())) {
      textView.render(currentText, range);
      drawn = { text: currentText, key };
    }
    scrollToMark();
  }
  return {
    scrollToMark,
    showText,
    text: () => currentText,
    /** The text with the first match of `highlight` marked; answers whether there was one. */
    showHighlight(highlight, noteText = null) {
      const range = findHighlight(currentText, highlight);
      showText(range, noteText);
      return !!range;
    },
    // The text panel is drawn when it is shown: a sheet's index text can be very long.
    open(text) {
      currentText = typeof text === 'string' ? text : '';
      textView.clear();
      drawn = null;
    },
  };
}

function createViewerTabs({ evidencePanel, textPanel, structurePanel, analysisPanel }, onSelect) {
  return createTabs(
    $('dvEvidenceTabs'),
    [
      { name: 'evidence', label: 'Evidenza', panel: evidencePanel },
      { name: 'text', label: 'Testo fonte', panel: textPanel },
      { name: 'structure', label: 'Struttura', panel: structurePanel },
      { name: 'analysis', label: 'Analisi AI', panel: analysisPanel },
    ],
    onSelect,
  );
}

// Finding the row lines of a table takes a pass over the index text: for a long text it is done
// once the grid has been painted whole (`deferred`), in slices between frames, and the selected
// cell is then drawn again with its row line. The passes made stay with the document, so that
// opening it again shows the row lines at once.
const findersOf = new WeakMap();
function rowLines(doc) {
  const text = String(doc.fullText ?? '');
  let known = findersOf.get(doc);
  if (known?.text !== text) {
    known = { text, finder: rowLineFinder(text) };
    findersOf.set(doc, known);
  }
  const { finder } = known;
  let ready = text.length <= DEFER_ROW_LINES;
  return {
    deferred: (table) => !ready && !finder.known(table),
    /** The finder, once it may be asked about `table`; null till then. */
    finder: (table) => (ready || finder.known(table) ? finder : null),
    /** Lets the finder be asked about any table (it reads the text then); answers whether it could not before. */
    find() {
      if (ready) return false;
      ready = true;
      return true;
    },
    /** Finds those of `table` in slices if not yet found; answers whether it did. */
    async findInSlices(table) {
      if (ready || finder.known(table)) return false;
      await runSliced(finder.steps(table));
      if (ready) return false;
      ready = true;
      return true;
    },
  };
}

function drawHeading(doc, ref) {
  $('dvTitle').textContent = doc.title;
  const badges = $('dvBadges');
  clear(badges);
  const badge = (text) => badges.append(el('span', { class: 'badge' }, text));
  for (const [key, value] of Object.entries(doc.meta ?? {})) badge(key + ': ' + value);
  if (ref.page !== null && ref.page !== undefined && ref.page !== '') badge('pagina: ' + ref.page);
}

export function createDocumentViewer(app) {
  const analysis = createAnalysis(app);
  const root = $('docViewer');
  const { panels, evidencePanel, pdfPanel, textEl, textNote, textPanel, structurePanel, analysisPanel } = buildPanels();
  const sourceText = createSourceText(textEl, textNote, panels);
  const { scrollToMark, showText } = sourceText;

  const pdf = createPdfPreview(pdfPanel, app.bridge);
  // What the current opening does when "Testo fonte" is shown; replaced at every opening.
  let onShowText = () => {};
  let opening = 0;
  // Runs work that must wait for the painting of the document on show (see afterPaint). While a
  // viewer built out of sight waits to be shown, that work waits for the frame that shows it.
  let afterShown = afterPaint;

  const tabs = createViewerTabs({ evidencePanel, textPanel, structurePanel, analysisPanel }, (name) => {
    if (name === 'text') onShowText();
  });

  // "Testo fonte" chosen from a grid: the text takes the focus, its mark in view.
  function showTextTab() {
    tabs.select('text');
    scrollToMark({ focus: true });
  }
  const tablePanels = (tables, kind) =>
    createTablePanels(
      { evidencePanel, structurePanel, analysis, showTextTab, afterPaint: (fn) => afterShown(fn) },
      tables,
      kind,
    );

  function showStructuredTables(doc, ref) {
    const kd = doc.knowledgeDocument;
    if (!kd || !Array.isArray(kd.tables) || !kd.tables.length) return false;
    const source = kd.source ?? {};
    const tables = kd.tables.map((t, index) => ({
      ...t,
      index,
      columns: t.headers,
      format: source.format,
      sourceName: source.fileName,
    }));
    const isPdf = source.format === 'pdf';
    const openingKey = doc.id + ':' + Date.now() + ':' + Math.random();
    const lines = rowLines(doc);
    pdf.reset(false);
    tabs.show(['evidence', 'text', 'structure', 'analysis']);
    const view = tablePanels(tables, structuredKind(doc, tables, lines.finder));
    // A citation of a table row, by its id or by a passage that is a row's line, opens on that row
    // and marks its cell; any other cited passage (prose) is what "Testo fonte" marks until the
    // person picks a cell of their own.
    let cited = citedRow(doc.id, ref.chunkId, tables);
    let passage = null;
    if (!cited && hasText(ref.highlight)) {
      passage = findHighlight(doc.fullText, ref.highlight);
      cited = passage ? rowAtLine(doc.fullText, passage.start, tables) : null;
      if (cited) passage = null;
    }
    if (cited) view.showRow(cited.table, cited.row);
    if (lines.deferred(tables[view.table])) {
      const mine = opening;
      // The grid adds its other columns in the task after its first frame: the first slice waits
      // for the frame that paints them, which it would otherwise hold up as one stretch of work.
      afterShown(() => afterPaint(async () => {
        if (mine !== opening) return;
        const found = await lines.findInSlices(tables[view.table]);
        if (found && mine === opening) view.reselect();
      }));
    }
    onShowText = () => {
      if (lines.find()) view.reselect();
      if (isPdf) {
        pdfPanel.hidden = false;
        pdf.tablePreview(doc, openingKey, tables[view.table], view.selected);
      }
      const s = view.selected;
      if (passage && !view.touched) showText(passage);
      else if (s?.sourceRange) {
        showText(s.cellRange && s.cellRange.end > s.cellRange.start ? s.cellRange : s.sourceRange);
      } else if (s && isPdf) {
        showPdfBlock(kd, tables[view.table], s);
      } else {
        sourceText.showHighlight(ref.highlight);
      }
    };
    return true;
  }

  // A PDF with text blocks keeps its table rows out of the index text: the block of the table's page
  // that holds the value stands in for the cell, and the note says so, or that nothing can be marked.
  function showPdfBlock(kd, table, selected) {
    const found = pageBlockRange(kd.blocks, table, selected, sourceText.text());
    if (!found) {
      showText(
        null,
        'Nessun passaggio da evidenziare: le righe di questa tabella non sono nel testo indicizzato del PDF.',
      );
      return;
    }
    showText(
      found.range,
      found.holdsValue
        ? 'Le righe della tabella non sono nel testo indicizzato del PDF: evidenziato il blocco di testo di pagina ' +
          found.page + ' che contiene il valore.'
        : 'Le righe della tabella non sono nel testo indicizzato del PDF e il valore non compare nel testo di pagina ' +
          found.page + ': evidenziato il suo primo blocco.',
    );
  }

  function showDocumentEvidence(doc, ref) {
    pdf.reset(false);
    const tables = findMarkdownTables(doc);
    clear(evidencePanel);
    clear(structurePanel);
    if (!tables.length) {
      tabs.show(['text', 'analysis']);
      analysis.setAnalysisSelection(null);
      onShowText = () => sourceText.showHighlight(ref.highlight);
      if (doc.knowledgeDocument?.source?.format === 'pdf') pdf.firstPagePreview(doc);
      return 'text';
    }
    tabs.show(['evidence', 'text', 'structure', 'analysis']);
    const view = tablePanels(tables, markdownKind(doc, tables));
    onShowText = () => {
      const s = view.selected;
      if (s) showText(s.rawValue === '' ? s.sourceRange : s.cellRange);
      else sourceText.showHighlight(ref.highlight);
    };
    return hasText(ref.highlight) ? 'text' : 'evidence';
  }

  function close() {
    analysis.detach();
    pdf.reset(false);
    opening++;
  }

  // `focus`: the viewer takes the focus once shown (it was opened from a dialog that has closed).
  // Answers whether the viewer shows the document.
  async function openDocument(ref, { focus = false } = {}) {
    const mine = ++opening;
    const docId = ref && typeof ref === 'object' ? ref.docId : null;
    const doc = docId ? await app.store.get(docId) : null;
    if (mine !== opening) return false;
    if (!doc) {
      // The document on show, if any, stays as it was, its review panel included.
      app.toast(NOT_AVAILABLE);
      return false;
    }
    // A viewer not on show is built out of sight, then shown in a task of its own: building it and
    // painting it for the first time, each about as long as the other, would be one long task.
    const outOfSight = root.hidden;
    const waiting = [];
    afterShown = outOfSight ? (fn) => waiting.push(fn) : afterPaint;
    analysis.detach();
    drawHeading(doc, ref);
    sourceText.open(doc.fullText);
    analysis.setAnalysisSelection(null);
    onShowText = () => sourceText.showHighlight(ref.highlight);
    let first;
    if (showStructuredTables(doc, ref)) first = hasText(ref.highlight) ? 'text' : 'evidence';
    else first = showDocumentEvidence(doc, ref);
    analysis.AnalysisPanel(doc, analysisPanel, { selectable: tabs.shown().includes('evidence') });
    tabs.select(first, { quiet: true });
    if (outOfSight) {
      await nextTask();
      if (mine !== opening) return false;
      afterShown = afterPaint;
    }
    app.layout.showDocViewer();
    for (const fn of waiting) afterPaint(fn);
    if (first === 'text') {
      onShowText();
      requestAnimationFrame(() => {
        if (mine === opening && !textPanel.hidden && !root.hidden) scrollToMark({ focus: true });
      });
    } else if (focus) {
      requestAnimationFrame(() => {
        if (mine === opening && !root.hidden) $('dvEvidenceTabs').querySelector('[aria-selected="true"]')?.focus();
      });
    }
    return true;
  }

  return {
    openDocument,
    close,
    renderHighlightedText,
    setAnalysisSelection: analysis.setAnalysisSelection,
    refreshAnalysis: analysis.refreshAnalysis,
  };
}
