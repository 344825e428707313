// The end of an answer in a conversation of 200 messages, in the real program (under
// WebKitWebDriver and Xvfb, like the end-to-end tests). A question goes through the page's own
// request code with a stand-in answer stream; the figure is the time of the conversation's redraw
// when the answer ends, with the style and layout it causes. Beside it, in the same window, the
// same conversation rebuilt whole (every message drawn anew, as the page did before). Also counted:
// message rows replaced and entrance animations replayed by the redraw.
// Run: xvfb-run -a node bench/web/conversation-redraw.bench.mjs
import { startApp, tempHome } from '../../tests/e2e/harness/index.js';

const ROUNDS = 40;

const home = await tempHome('tessary-bench-redraw-');
const app = await startApp({ home });
try {
  await app.waitReady(() => document.documentElement.dataset.ready === 'true', 60000);
  const result = await app.run(async (rounds) => {
    const app = window.tessaryApp;
    const { state } = app;
    const view = app.conversationView;
    const conversationEl = document.getElementById('conversation');

    // 100 questions and answers of ordinary Markdown: paragraphs, a list, now and then a table.
    const answerText = (i) =>
      [
        `Ecco il riepilogo richiesto sul punto ${i}. La clausola prevede un termine di **trenta giorni** per la risposta del fornitore, ` +
          'decorrente dalla ricezione della richiesta scritta, e una penale per ogni giorno di ritardo.',
        '- Termine: trenta giorni\n- Penale: 0,5% del canone per giorno\n- Tetto: 10% del canone annuo',
        i % 4 === 0 ? '| Voce | Importo |\n|---|---|\n| Canone | 48.000 |\n| Penale massima | 4.800 |' : '',
        'Se serve, posso confrontare questa clausola con quella del contratto precedente.',
      ]
        .filter(Boolean)
        .join('\n\n');
    const now = Date.now();
    const messages = [];
    for (let i = 0; i < 100; i++) {
      messages.push({ role: 'user', text: `Domanda ${i}: qual è il termine per la risposta?`, runtimeText: `Domanda ${i}`, timestamp: now });
      messages.push({
        role: 'assistant',
        text: answerText(i),
        timestamp: now,
        status: 'complete',
        trace: [{ label: '[ROUTING]', value: 'llama-server' }],
        citations: [],
        citation: null,
        contextMeta: { policy: 'standard', historyCount: 4, sourceIds: [] },
        modelName: 'Modello di prova',
        finishReason: 'stop',
        generationSegments: 1,
      });
    }
    const conv = { id: 'chat-bench', title: 'Conversazione lunga', preview: '', updatedAt: now, messages };
    state.conversations = [conv];
    state.activeId = conv.id;
    view.draw();

    // A stand-in answer stream: the page's request code runs as with a model server.
    state.runtime.status = 'ready';
    state.runtime.model = { id: 'bench', name: 'Modello di prova' };
    app.runtime.stream = async function* (_context, _evidence, options) {
      for (const piece of ['Risposta ', 'di ', 'prova ', 'con ', '**testo** ', 'finale.']) {
        await new Promise((r) => setTimeout(r, 5));
        yield piece;
      }
      options.onFinish?.({ finishReason: 'stop', segments: 1, doneReceived: true, complete: true, requestedMaxTokens: 1024, generatedTokens: 6, promptTokens: 100 });
    };

    const settle = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const forceLayout = () => conversationEl.getBoundingClientRect().height + document.getElementById('chatScroll').scrollHeight;

    // The redraw at the end of the answer, timed with the style and layout it causes.
    const ours = [];
    let replaced = 0;
    let replayed = 0;
    const draw = view.draw;
    let timing = false;
    let before = [];
    view.draw = (options) => {
      if (!timing) return draw(options);
      const t0 = performance.now();
      const out = draw(options);
      forceLayout();
      ours.push(performance.now() - t0);
      replaced += before.filter((row) => !row.isConnected).length;
      replayed += before.filter((row) => row.isConnected && row.getAnimations({ subtree: true }).length).length;
      return out;
    };
    for (let r = 0; r < rounds; r++) {
      // Let every entrance end, so that only a replay shows as a running animation.
      await new Promise((res) => setTimeout(res, 400));
      // The rows on screen before the question: the question's own rows are new and may still enter.
      before = [...conversationEl.querySelectorAll('.message')];
      timing = true;
      await app.chat.sendMessage('Un\'altra domanda ' + r);
      timing = false;
      conv.messages.length = 200;
      draw();
      await settle();
    }
    view.draw = draw;

    // The same conversation rebuilt whole, as the page drew it before.
    const whole = [];
    for (let r = 0; r < rounds; r++) {
      await settle();
      const t0 = performance.now();
      conversationEl.replaceChildren(...conv.messages.map((m) => view.messageRow(m)));
      forceLayout();
      whole.push(performance.now() - t0);
    }
    return { ours, whole, replaced, replayed, rows: conv.messages.length };
  }, ROUNDS);

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(0.95 * xs.length) - 1)];
  const a = median(result.ours);
  const b = median(result.whole);
  console.log(`\nEnd of an answer in a conversation of ${result.rows} messages (${ROUNDS} answers, real window)`);
  console.log(`  redraw at the end      median ${a.toFixed(2).padStart(7)} ms   p95 ${p95(result.ours).toFixed(2).padStart(7)} ms   target median < 16 ms`);
  console.log(`  whole rebuild (before) median ${b.toFixed(2).padStart(7)} ms   p95 ${p95(result.whole).toFixed(2).padStart(7)} ms`);
  console.log(`  ratio redraw/rebuild (median) ${(a / b).toFixed(3)}x`);
  console.log(`  message rows replaced by the redraws: ${result.replaced}; entrances replayed: ${result.replayed}`);
} finally {
  await app.quit();
  await home.remove();
}
