import { nextTask } from '../../knowledge/slices.js';

// Runs `fn` once the next frame has been painted, behind the tasks the page had already queued by
// then (input among them): a timer set from the frame would run straight after its painting and
// add its work to that frame's.
export function afterPaint(fn) {
  requestAnimationFrame(() => setTimeout(() => nextTask().then(fn)));
}
