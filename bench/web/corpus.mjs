// Repeatable Italian-looking text for the page benchmarks: a vocabulary of 5,000 made-up words with
// a skewed frequency, drawn by a seeded generator so that every run indexes the same text.
const SYLLABLES = ['con', 'tra', 'to', 'pe', 'na', 'le', 'fat', 'tu', 'ra', 'sca', 'den', 'za', 'for', 'ni', 're', 'cli', 'en', 'pa', 'ga', 'men'];

/** {word(), text(chars)}: one word, or paragraphs of about `chars` characters separated by blank lines. */
export function corpus(seed) {
  let state = seed;
  const rand = () => (state = (state * 1103515245 + 12345) >>> 0) / 2 ** 32;
  const vocabulary = Array.from({ length: 5000 }, () =>
    Array.from({ length: 2 + Math.floor(rand() * 3) }, () => SYLLABLES[Math.floor(rand() * SYLLABLES.length)]).join(''),
  );
  const word = () => vocabulary[Math.floor(rand() ** 1.5 * vocabulary.length)];
  const text = (chars) => {
    const paras = [];
    let len = 0;
    while (len < chars) {
      const p = Array.from({ length: 60 + Math.floor(rand() * 80) }, word).join(' ') + '.';
      paras.push(p);
      len += p.length + 2;
    }
    return paras.join('\n\n');
  };
  return { word, text };
}
