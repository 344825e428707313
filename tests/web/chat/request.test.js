import { describe, it, expect, vi } from 'vitest';
import { frameThrottle } from '../../../web/src/chat/request.js';

describe('frameThrottle', () => {
  it('draws once per frame however many pieces arrive, and flushes the last one', () => {
    const frames = [];
    const draw = vi.fn();
    const t = frameThrottle(draw, (cb) => frames.push(cb) && frames.length, () => frames.pop());
    for (let i = 0; i < 50; i++) t.request();
    expect(frames).toHaveLength(1);
    frames.shift()();
    expect(draw).toHaveBeenCalledTimes(1);
    t.request();
    t.flush();
    expect(draw).toHaveBeenCalledTimes(2);
    t.flush();
    expect(draw).toHaveBeenCalledTimes(2);
  });
});
