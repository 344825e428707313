// A model server for the tests of the page's chat road that counts prompts and refuses them as the
// real one does, and the streamed answers it gives.
import { vi } from 'vitest';
import { LlamaClient } from '../../../web/src/runtime/llama-client.js';

const enc = new TextEncoder();
export const delta = (content, finish = null) =>
  'data: ' + JSON.stringify({ choices: [{ delta: content === null ? {} : { content }, finish_reason: finish }] }) + '\n\n';
export const DONE = 'data: [DONE]\n\n';

export function streamResponse(parts, { status = 200, hang = false } = {}) {
  const body = new ReadableStream({
    start(controller) {
      for (const p of parts) controller.enqueue(typeof p === 'string' ? enc.encode(p) : p);
      if (!hang) controller.close();
    },
  });
  return new Response(body, { status, headers: { 'Content-Type': 'text/event-stream' } });
}

// A model server that counts a prompt's tokens as the catalogue's tokenizers do, a token per digit
// and about four characters per token of other text, plus the chat template's markers, and refuses
// a prompt that reaches its context with the very answer of the real server.
export function countingServer({ contextSize = 4096, chat = [] } = {}) {
  const requests = [];
  let n = 0;
  const tokensOf = (text) => {
    const digits = (text.match(/\d/g) ?? []).length;
    return digits + Math.ceil((text.length - digits) / 4);
  };
  const promptTokens = (messages) => messages.reduce((t, m) => t + 5 + tokensOf(m.content), 3);
  const fetch = vi.fn(async (url, init = {}) => {
    if (url.endsWith('/v1/models')) return new Response(JSON.stringify({ data: [{ id: 'tessary-x' }] }));
    const messages = JSON.parse(init.body).messages;
    const tokens = promptTokens(messages);
    requests.push({ messages, tokens, accepted: tokens < contextSize });
    if (tokens >= contextSize) {
      const error = {
        code: 400,
        message: `request (${tokens} tokens) exceeds the available context size (${contextSize} tokens), try increasing it`,
        type: 'exceed_context_size_error',
        n_prompt_tokens: tokens,
        n_ctx: contextSize,
      };
      return new Response(JSON.stringify({ error }), { status: 400, headers: { 'Content-Type': 'application/json; charset=utf-8' } });
    }
    return streamResponse(chat[Math.min(n++, chat.length - 1)] ?? [delta('ok', 'stop'), DONE]);
  });
  return { requests, client: new LlamaClient({ getFetch: async () => fetch }) };
}

// Rows of a sheet of movements: date; code; account; amount; balance.
export const sheetRows = (from, count) =>
  Array.from({ length: count }, (_, i) => {
    const k = from + i;
    return `2024-${String((k % 12) + 1).padStart(2, '0')}-${String((k % 28) + 1).padStart(2, '0')}; MV-${String(k).padStart(5, '0')}; Conto ${k % 7}; ${(k * 37) % 9000},${String(k % 100).padStart(2, '0')}; ${(k * 131) % 90000},${String(k % 97).padStart(2, '0')}`;
  }).join('\n');
