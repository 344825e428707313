import { describe, it, expect, vi } from 'vitest';
import { wellFormed } from '../../../web/src/runtime/errors.js';
import {
  LlamaClient,
  ChatRuntime,
  CONTINUE_PROMPT,
  DEFAULT_ENDPOINT,
  MANAGED_ENDPOINT,
} from '../../../web/src/runtime/llama-client.js';
import { countingServer, sheetRows, delta, DONE, streamResponse } from './counting-server.js';

const enc = new TextEncoder();

// A fake server: `chat` returns the parts of each successive completion request.
function fakeServer({ chat = [], models = { data: [{ id: 'models/qwen/q4.gguf', meta: { size: 5, n_params: 4e9 } }] }, health = 200 } = {}) {
  const requests = [];
  let n = 0;
  const fetch = vi.fn(async (url, init = {}) => {
    requests.push({ url, init, body: init.body ? JSON.parse(init.body) : null });
    if (url.endsWith('/health')) return new Response('{}', { status: health });
    if (url.endsWith('/v1/models')) return new Response(JSON.stringify(models), { status: 200 });
    const next = chat[n++];
    return typeof next === 'function' ? next(init) : streamResponse(next);
  });
  return { fetch, requests, client: new LlamaClient({ getFetch: async () => fetch }) };
}

async function collect(gen) {
  const pieces = [];
  for await (const p of gen) pieces.push(p);
  return pieces;
}

const context = { payload: [{ role: 'system', content: 'S' }, { role: 'user', content: 'Q' }] };

describe('LlamaClient requests', () => {
  it('sends the exact body and decodes UTF-8 split across reads', async () => {
    const euro = enc.encode(delta('€ fine', 'stop'));
    const cut = euro.indexOf(0xe2) + 1;
    const { client, requests } = fakeServer({ chat: [[delta('Ciao '), euro.slice(0, cut), euro.slice(cut), DONE]] });
    const pieces = await collect(client.stream(context, []));
    expect(pieces).toEqual(['Ciao ', '€ fine']);
    const post = requests.find((r) => r.url.endsWith('/v1/chat/completions'));
    expect(post.url).toBe('http://127.0.0.1:8080/v1/chat/completions');
    expect(post.init.headers).toEqual({ 'Content-Type': 'application/json', Accept: 'text/event-stream' });
    expect(post.init.body).toBe(
      JSON.stringify({
        model: 'models/qwen/q4.gguf',
        messages: context.payload,
        temperature: 0.7,
        top_p: 0.8,
        max_tokens: 1024,
        stream: true,
        stream_options: { include_usage: true },
      }),
    );
  });

  it('replaces lone surrogates in the body', async () => {
    const { client, requests } = fakeServer({ chat: [[delta('x', 'stop'), DONE]] });
    const cutPair = '😀'.slice(0, 1);
    await collect(client.stream({ payload: [{ role: 'user', content: 'a' + cutPair }] }, []));
    const body = requests.at(-1).init.body;
    expect(body).not.toMatch(/\\ud83d/i);
    expect(JSON.parse(body).messages[0].content).toBe('a\uFFFD');
    expect(wellFormed('ok 😀')).toBe('ok 😀');
  });

  it('completes on a final [DONE] without a blank line and ignores events after it', async () => {
    const { client } = fakeServer({ chat: [[delta('a', 'stop') + 'data: [DONE]\n\n' + delta('ignored')], [delta('b', 'stop'), 'data: [DONE]']] });
    expect(await collect(client.stream(context, []))).toEqual(['a']);
    expect(await collect(client.stream(context, []))).toEqual(['b']);
  });

  it('reports the metrics of a failing event before failing', async () => {
    const failing = 'data: ' + JSON.stringify({ error: { message: 'memoria esaurita' }, usage: { completion_tokens: 7, prompt_tokens: 30 }, timings: { predicted_per_second: 12 } }) + '\n\n';
    const { client } = fakeServer({ chat: [[delta('inizio '), failing, DONE]] });
    const onMetrics = vi.fn();
    const pieces = [];
    await expect(async () => {
      for await (const p of client.stream(context, [], { onMetrics })) pieces.push(p);
    }).rejects.toMatchObject({ code: 'RUNTIME_STREAM_ERROR', message: 'memoria esaurita' });
    expect(pieces).toEqual(['inizio ']);
    expect(onMetrics).toHaveBeenCalledWith(expect.objectContaining({ generatedTokens: 7, tokensPerSecond: 12 }));
  });

  it('throws RUNTIME_STREAM_INCOMPLETE without [DONE], after passing the text on', async () => {
    const { client } = fakeServer({ chat: [[delta('parte')]] });
    const pieces = [];
    await expect(async () => {
      for await (const p of client.stream(context, [])) pieces.push(p);
    }).rejects.toMatchObject({ code: 'RUNTIME_STREAM_INCOMPLETE' });
    expect(pieces).toEqual(['parte']);
  });

  it('continues length-cut answers and reports the finish', async () => {
    const long = 'x'.repeat(2000);
    const usage = (n, p) => 'data: ' + JSON.stringify({ choices: [], usage: { completion_tokens: n, prompt_tokens: p } }) + '\n\n';
    const { client, requests } = fakeServer({
      chat: [
        [delta(long, 'length'), usage(10, 100), DONE],
        [delta('y'.repeat(1000), 'length'), usage(20, 200), DONE],
        [delta('z', 'stop'), usage(1, 300), DONE],
      ],
    });
    const onFinish = vi.fn();
    const onMetrics = vi.fn();
    const text = (await collect(client.stream(context, [], { onFinish, onMetrics }))).join('');
    expect(text).toBe(long + 'y'.repeat(1000) + 'z');
    const posts = requests.filter((r) => r.url.endsWith('/chat/completions')).map((r) => r.body.messages);
    expect(posts[0]).toEqual(context.payload);
    expect(posts[1].slice(2)).toEqual([
      { role: 'assistant', content: long },
      { role: 'user', content: CONTINUE_PROMPT },
    ]);
    expect(posts[2][2].content).toBe((long + 'y'.repeat(1000)).slice(-2867));
    expect(onFinish).toHaveBeenCalledOnce();
    expect(onFinish).toHaveBeenCalledWith({
      finishReason: 'stop', segments: 3, doneReceived: true, complete: true,
      requestedMaxTokens: 1024, generatedTokens: 31, promptTokens: 300,
    });
    expect(onMetrics).toHaveBeenLastCalledWith({ generatedTokens: 31, tokensPerSecond: null, promptTokens: 300 });
  });

  it.each([
    ['24 length segments', Array.from({ length: 30 }, () => [delta('ok', 'length'), DONE]), 24, 'length', false],
    ['a blank length segment', [[delta('a', 'length'), DONE], [delta('  ', 'length'), DONE]], 2, 'length', false],
    ['no finish reason', [[delta('a'), DONE]], 1, 'unknown', false],
  ])('ends on %s', async (_n, chat, segments, finishReason, complete) => {
    const { client } = fakeServer({ chat });
    const onFinish = vi.fn();
    await collect(client.stream(context, [], { onFinish }));
    expect(onFinish).toHaveBeenCalledWith(expect.objectContaining({ segments, finishReason, complete }));
  });

  it('maps HTTP failures and a missing body', async () => {
    const { client } = fakeServer({
      chat: [
        () => new Response('{"error":{"message":"troppo lungo"}}', { status: 400 }),
        () => new Response(null, { status: 200 }),
      ],
    });
    await expect(collect(client.stream(context, []))).rejects.toMatchObject({ code: 'RUNTIME_HTTP_ERROR', message: 'troppo lungo', httpStatus: 400 });
    await expect(collect(client.stream(context, []))).rejects.toMatchObject({ code: 'RUNTIME_BAD_RESPONSE' });
  });

  it('gives the abort error itself when stopped while waiting for the first token', async () => {
    const { client } = fakeServer({ chat: [() => streamResponse([], { hang: true })] });
    const ctl = new AbortController();
    const run = collect(client.stream(context, [], { signal: ctl.signal }));
    setTimeout(() => ctl.abort(), 20);
    const err = await run.catch((e) => e);
    expect(err.name).toBe('AbortError');
    expect(err.code).not.toBe('RUNTIME_TIMEOUT');
  });

  it('times out a silent stream with RUNTIME_TIMEOUT', async () => {
    const { client } = fakeServer({ chat: [() => streamResponse([], { hang: true }), () => streamResponse([delta('a')], { hang: true })] });
    client.llama.timeouts.firstTokenMs = 30;
    client.llama.timeouts.streamIdleMs = 30;
    await expect(collect(client.stream(context, []))).rejects.toMatchObject({ code: 'RUNTIME_TIMEOUT', message: 'Timeout in attesa del primo token' });
    await expect(collect(client.stream(context, []))).rejects.toMatchObject({ code: 'RUNTIME_TIMEOUT', message: 'Il runtime non sta più producendo token' });
  });

  it('waits for the headers of a long prompt as long as for its first token, not as for a connection', async () => {
    const late = (ms) => (init) =>
      new Promise((resolve, reject) => {
        setTimeout(() => resolve(streamResponse([delta('ok', 'stop'), DONE])), ms);
        init.signal.addEventListener('abort', () => reject(init.signal.reason));
      });
    const { client } = fakeServer({ chat: [late(60), late(1000)] });
    client.llama.timeouts.connectMs = 20;
    client.llama.timeouts.firstTokenMs = 200;
    expect(await collect(client.stream(context, []))).toEqual(['ok']);
    await expect(collect(client.stream(context, []))).rejects.toMatchObject({ code: 'RUNTIME_TIMEOUT' });
  });
});

const sheetPassage = (i) => ({
  sourceId: 'k1',
  score: 10 - i,
  snippet: { docId: 'movimenti', chunkId: 'movimenti-' + i, docName: 'Movimenti.xlsx', page: null, text: sheetRows(i * 40, 40).slice(0, 1800), highlight: '' },
});
const sheetEvidence = [0, 1, 2, 3, 4].map(sheetPassage);
const sheetQuestion = {
  payload: [
    { role: 'system', content: "Sei un assistente AI professionale e utile integrato nell'interfaccia Tessary. Ambito richiesto: @Cartella." },
    { role: 'user', content: 'Qual è il saldo del movimento MV-00123?' },
  ],
  contextMeta: { policy: 'standard', historyCount: 0, sourceIds: ['@Cartella'] },
};
// The passages of a request's system message, in order.
const passagesSent = (messages) => {
  const system = messages[0].content;
  const at = system.indexOf('Evidenze documentali autorizzate per questa richiesta:\n\n');
  if (at < 0) return [];
  return system.slice(at).split('\n\n---\n\n').map((p) => p.slice(p.indexOf(']\n') + 2));
};

describe('a request that the model server refuses for its size', () => {
  it('is sent again with the lowest-ranked passages left out and the last one cut at a row, measured by the refusal', async () => {
    const { client, requests } = countingServer({ chat: [[delta('Il saldo è 16113,23.', 'stop'), DONE]] });
    const onSent = vi.fn();
    const onFinish = vi.fn();
    expect((await collect(client.stream(sheetQuestion, sheetEvidence, { onSent, onFinish }))).join('')).toBe('Il saldo è 16113,23.');
    // The whole evidence does not fit; one refusal is enough to fit it, with room for the answer.
    expect(requests.map((r) => r.accepted)).toEqual([false, true]);
    expect(requests[0].tokens).toBeGreaterThan(4900);
    const sent = requests[1];
    expect(sent.tokens).toBeLessThanOrEqual(4096 - 1024);
    expect(sent.tokens).toBeGreaterThan(4096 - 1024 - 150);
    const passages = passagesSent(sent.messages);
    expect(passages.length).toBeLessThan(5);
    const whole = passages.slice(0, -1);
    expect(whole).toEqual(sheetEvidence.slice(0, whole.length).map((e) => e.snippet.text));
    // The last passage is the head of the next one, ended after a whole row and marked.
    const last = passages.at(-1);
    expect(last.endsWith('\n…')).toBe(true);
    const head = last.slice(0, -2);
    expect(sheetEvidence[passages.length - 1].snippet.text.startsWith(head + '\n')).toBe(true);
    // The question and the system prompt are sent as they are.
    expect(sent.messages.at(-1)).toEqual(sheetQuestion.payload[1]);
    expect(sent.messages[0].content.startsWith(sheetQuestion.payload[0].content + '\n\n')).toBe(true);
    expect(onSent.mock.calls).toEqual([[{ historyCount: 0, evidenceCount: passages.length, evidenceCut: true }]]);
    expect(onFinish).toHaveBeenCalledWith(expect.objectContaining({ finishReason: 'stop', segments: 1, complete: true }));
  });

  it('drops the history first and keeps the passages whole when that is enough', async () => {
    const withHistory = {
      payload: [
        sheetQuestion.payload[0],
        { role: 'user', content: 'Elenca i movimenti di marzo' },
        { role: 'assistant', content: sheetRows(500, 60) },
        sheetQuestion.payload[1],
      ],
      contextMeta: { policy: 'standard', historyCount: 2, sourceIds: [] },
    };
    const evidence = sheetEvidence.slice(0, 2);
    const { client, requests } = countingServer();
    const onSent = vi.fn();
    await collect(client.stream(withHistory, evidence, { onSent }));
    expect(requests.map((r) => [r.accepted, r.messages.length])).toEqual([[false, 4], [true, 2]]);
    expect(passagesSent(requests[1].messages)).toEqual(evidence.map((e) => e.snippet.text));
    expect(onSent.mock.calls).toEqual([[{ historyCount: 0, evidenceCount: 2, evidenceCut: false }]]);
  });

  it('measures the cut again when the first one fell short', async () => {
    // Prose passages beside a question of figures: the first refusal's average overstates what
    // the passages take, so the first cut falls short; the second refusal measures the text cut
    // between the two, and the third request lands just under the room left for the answer.
    const prose = 'La franchigia resta a carico dell’assicurato per ogni sinistro denunciato. ';
    const evidence = [0, 1, 2, 3, 4].map((i) => ({ snippet: { docId: 'p' + i, docName: 'Polizza ' + i, text: prose.repeat(30).slice(0, 1800) } }));
    const question = {
      payload: [sheetQuestion.payload[0], { role: 'user', content: 'Verifica: ' + '0123456789'.repeat(300) }],
      contextMeta: { policy: 'standard', historyCount: 0, sourceIds: [] },
    };
    const { client, requests } = countingServer();
    client.llama.maxTokens = 256;
    await collect(client.stream(question, evidence));
    expect(requests.map((r) => r.accepted)).toEqual([false, false, true]);
    expect(requests[2].tokens).toBeLessThanOrEqual(4096 - 256);
    expect(requests[2].tokens).toBeGreaterThan(4096 - 256 - 30);
  });

  it('says that a question which alone does not fit cannot be answered, with the two numbers', async () => {
    const question = {
      payload: [sheetQuestion.payload[0], { role: 'user', content: sheetRows(0, 140) }],
      contextMeta: { policy: 'standard', historyCount: 0, sourceIds: [] },
    };
    const { client, requests } = countingServer();
    const err = await collect(client.stream(question, sheetEvidence)).catch((e) => e);
    const alone = requests.at(-1);
    expect(passagesSent(alone.messages)).toEqual([]);
    expect(err).toMatchObject({
      name: 'RuntimeError',
      code: 'RUNTIME_CONTEXT_EXCEEDED',
      httpStatus: 400,
      message: `La domanda da sola non entra nel contesto del modello: richiede ${alone.tokens} token, il contesto ne ha 4096.`,
    });
    expect(requests.every((r) => !r.accepted)).toBe(true);
    expect(requests.length).toBeLessThanOrEqual(3);
  });

  it('fits a continuation the same way and keeps what was cut for the segments after it', async () => {
    // Three passages fit with a little room; the answer fills it, and its continuation no longer fits.
    const evidence = sheetEvidence.slice(0, 3);
    const { client, requests } = countingServer({
      chat: [[delta('Primo tratto ' + sheetRows(900, 14), 'length'), DONE], [delta(' secondo tratto', 'length'), DONE], [delta(' fine.', 'stop'), DONE]],
    });
    const onSent = vi.fn();
    const onFinish = vi.fn();
    expect((await collect(client.stream(sheetQuestion, evidence, { onSent, onFinish }))).join('')).toMatch(/^Primo tratto .* secondo tratto fine\.$/s);
    expect(requests.map((r) => r.accepted)).toEqual([true, false, true, true]);
    const [first, , second, third] = requests.map((r) => passagesSent(r.messages));
    expect(first).toHaveLength(3);
    // The continuation lost its lowest-ranked passage (whole or in part) and left the answer its room.
    expect(second.join('').length).toBeLessThan(first.join('').length - 1000);
    expect(requests[2].tokens).toBeLessThanOrEqual(4096 - 1024);
    expect(third).toEqual(second);
    expect(requests[2].messages.at(-1)).toEqual({ role: 'user', content: CONTINUE_PROMPT });
    const secondSent = { historyCount: 0, evidenceCount: second.length, evidenceCut: second.at(-1).endsWith('…') };
    expect(onSent.mock.calls).toEqual([[{ historyCount: 0, evidenceCount: 3, evidenceCut: false }], [secondSent], [secondSent]]);
    expect(onFinish).toHaveBeenCalledWith(expect.objectContaining({ finishReason: 'stop', segments: 3, complete: true }));
  });

  it('ends an answer as cut for length when its continuation cannot fit even without evidence', async () => {
    const question = {
      payload: [sheetQuestion.payload[0], { role: 'user', content: sheetRows(0, 100) }],
      contextMeta: { policy: 'standard', historyCount: 0, sourceIds: [] },
    };
    const { client, requests } = countingServer({ chat: [[delta(sheetRows(200, 30), 'length'), DONE]] });
    const onFinish = vi.fn();
    const text = (await collect(client.stream(question, [], { onFinish }))).join('');
    expect(text).toBe(sheetRows(200, 30));
    expect(requests.map((r) => r.accepted)).toEqual([true, false]);
    expect(onFinish).toHaveBeenCalledWith(expect.objectContaining({ finishReason: 'length', segments: 1, complete: false }));
  });

  it.each([
    ['another 400', '{"error":{"code":400,"message":"bad","type":"invalid_request_error"}}', 'bad'],
    ['a refusal without its counts', '{"error":{"code":400,"message":"the request exceeds the available context size","type":"exceed_context_size_error"}}', 'the request exceeds the available context size'],
  ])('fails at once for %s', async (_n, body, message) => {
    const { client, requests } = fakeServer({ chat: [() => new Response(body, { status: 400 }), [delta('mai', 'stop'), DONE]] });
    await expect(collect(client.stream(sheetQuestion, sheetEvidence))).rejects.toMatchObject({ code: 'RUNTIME_HTTP_ERROR', httpStatus: 400, message });
    expect(requests.filter((r) => r.url.endsWith('/chat/completions'))).toHaveLength(1);
  });
});

describe('health and models', () => {
  it.each([
    [200, { status: 'ready', httpStatus: 200 }],
    [503, { status: 'loading', httpStatus: 503 }],
  ])('health %i', async (status, out) => {
    const { client } = fakeServer({ health: status });
    expect(await client.health()).toEqual(out);
  });

  it('reports an unreachable or slow server as offline', async () => {
    const refused = new LlamaClient({ getFetch: async () => async () => { throw new TypeError('fetch failed'); } });
    expect(await refused.health()).toMatchObject({ status: 'offline', error: { code: 'RUNTIME_OFFLINE', message: 'Runtime locale non raggiungibile' } });
    const slow = new LlamaClient({
      getFetch: async () => (url, init) => new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(new DOMException('a', 'AbortError')))),
    });
    slow.llama.timeouts.healthMs = 20;
    expect(await slow.health()).toMatchObject({ status: 'offline', error: { code: 'RUNTIME_TIMEOUT', message: 'Timeout durante la connessione al runtime locale' } });
  });

  it.each([
    [{ data: [] }, 'MODEL_UNAVAILABLE', 'Nessun modello caricato nel runtime locale'],
    [{ data: [{ name: 'x' }] }, 'MODEL_UNAVAILABLE', 'Nessun modello caricato nel runtime locale'],
    ['not json', 'RUNTIME_BAD_RESPONSE', 'Risposta /v1/models non valida'],
  ])('models %j', async (models, code, message) => {
    const fetch = async () => new Response(typeof models === 'string' ? models : JSON.stringify(models));
    await expect(new LlamaClient({ getFetch: async () => fetch }).getModelInfo()).rejects.toMatchObject({ code, message });
  });

  it('keeps the file name of a path-like id', async () => {
    const { client } = fakeServer();
    expect(await client.getModelInfo()).toMatchObject({ id: 'models/qwen/q4.gguf', name: 'q4.gguf', sizeBytes: 5, parameterCount: 4e9 });
  });
});

describe('ChatRuntime endpoints and the reasoning switch', () => {
  it.each([
    ['http://localhost:18080', 'Endpoint runtime non autorizzato'],
    ['http://127.0.0.1:9999', 'Endpoint runtime non autorizzato'],
  ])('refuses %s', (url, message) => {
    const rt = new ChatRuntime({ client: new LlamaClient({ getFetch: async () => fetch }) });
    expect(() => rt.setLlamaEndpoint(url)).toThrow(message);
  });

  it('switches endpoint, clears the model cache and refuses while busy or in mock mode', () => {
    const client = new LlamaClient({ getFetch: async () => fetch });
    client.modelInfo = { id: 'x' };
    const changed = vi.fn();
    let idle = true;
    const rt = new ChatRuntime({ client, isRequestIdle: () => idle, onEndpointChange: changed });
    expect(rt.setLlamaEndpoint(MANAGED_ENDPOINT)).toBe(MANAGED_ENDPOINT);
    expect(client.modelInfo).toBeNull();
    rt.setLlamaEndpoint(MANAGED_ENDPOINT);
    expect(changed).toHaveBeenCalledOnce();
    idle = false;
    expect(() => rt.setLlamaEndpoint(DEFAULT_ENDPOINT)).toThrow('Non è possibile cambiare modello durante una richiesta attiva');
    expect(() => new ChatRuntime({ client, mode: 'mock' }).setLlamaEndpoint(DEFAULT_ENDPOINT)).toThrow('Cambio endpoint non disponibile in modalità mock');
  });

  it.each([
    [MANAGED_ENDPOINT, { reasoningEffort: 'none', verifiedModelId: 'qwen35-4b', modelAlias: 'tessary-a' }, 'tessary-a', true],
    [MANAGED_ENDPOINT, { reasoningEffort: 'none', verifiedModelId: 'qwen3-4b-instruct-2507', modelAlias: 'tessary-a' }, 'tessary-a', false],
    [MANAGED_ENDPOINT, { reasoningEffort: 'none', verifiedModelId: 'qwen35-9b', modelAlias: 'other' }, 'tessary-a', false],
    [DEFAULT_ENDPOINT, { reasoningEffort: 'none', verifiedModelId: 'qwen35-9b', modelAlias: 'tessary-a' }, 'tessary-a', false],
  ])('reasoning_effort on %s', (base, managedReasoning, model, sent) => {
    const client = new LlamaClient({ getFetch: async () => fetch });
    client.llama.baseUrl = base;
    const body = JSON.parse(client.requestBody(model, [], managedReasoning));
    expect(Object.keys(body)).toEqual(
      ['model', 'messages', 'temperature', 'top_p', 'max_tokens', ...(sent ? ['reasoning_effort'] : []), 'stream', 'stream_options'],
    );
  });
});
