// A PDF invoice written by code for the viewer's end-to-end test and benchmark.
import { onePagePdf } from './fixtures.js';

/** A one-page A4 invoice whose items are a ruled table of 4 columns and 4 rows. */
export function invoicePdf() {
  const rows = [
    ['Descrizione', 'Qta', 'Prezzo', 'Totale'],
    ['Consulenza tecnica', '3', '450,00', '1350,00'],
    ['Licenza annuale', '1', '980,00', '980,00'],
    ['Assistenza', '12', '35,00', '420,00'],
  ];
  const x = [60, 280, 350, 440, 535];
  const top = 640;
  const h = 24;
  const text = (s, tx, ty, size = 11) => `BT /F1 ${size} Tf ${tx} ${ty} Td (${s}) Tj ET`;
  const parts = [text('Fattura n. 2024/117', 60, 760, 18), text('Cliente: Officine Rossi S.r.l.', 60, 730), text('Dettaglio delle voci', 60, 670)];
  parts.push('0.8 w');
  for (let r = 0; r <= rows.length; r++) parts.push(`${x[0]} ${top - r * h} m ${x[4]} ${top - r * h} l S`);
  for (const cx of x) parts.push(`${cx} ${top} m ${cx} ${top - rows.length * h} l S`);
  rows.forEach((row, r) => row.forEach((cell, c) => parts.push(text(cell, x[c] + 6, top - r * h - 16))));
  parts.push(text('Totale fattura: 2750,00 EUR', 60, top - rows.length * h - 40, 12));
  return onePagePdf(parts.join('\n'));
}
