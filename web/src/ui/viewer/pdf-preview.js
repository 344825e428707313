// The viewer's preview of an original PDF page, above the index text. Every request carries a key
// made of the opening and the page it asks for, so an answer for an older opening, or for another
// page of this one, is never shown.
import { el, clear } from '../dom.js';
import { NO_PAGE, isValidPdfPreview, pdfPageTarget, regionPercent } from '../../knowledge/provenance.js';
import { errorMessage } from '../../core/errors.js';

export function createPdfPreview(pdfPanel, bridge) {
  let previewSeq = 0;
  let shownPreview = null;

  function reset(visible) {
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
      const box = el(
        'div',
        { class: 'dv-region', role: 'img', 'aria-label': 'Regione della tabella, non della singola cella' },
      );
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
      .then(() => bridge.renderKnowledgePdfPage(doc, page))
      .then(
        (preview) => current() && onAnswer(preview),
        (err) => current() && onFailure(errorMessage(err) || 'errore locale'),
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
        pdfMessage(
          'PDF originale non visualizzabile: ' + message + '. Il testo indicizzato resta disponibile qui sotto.',
          'error',
        ),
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
          pdfMessage(
            'Anteprima originale non disponibile: Anteprima PDF non valida. Il testo indicizzato rimane accessibile.',
            'error',
          );
          return;
        }
        pdfPage({
          caption: 'Pagina 1 di ' + preview.pageCount + ' · PDF originale, nessuna tabella selezionata',
          alt: 'Pagina 1 del PDF originale',
          preview,
          frame: null,
        });
      },
      (message) => pdfMessage(
        'Anteprima originale non disponibile: ' + message + '. Il testo indicizzato rimane accessibile.',
        'error',
      ),
    );
  }

  return { reset, tablePreview, firstPagePreview };
}
