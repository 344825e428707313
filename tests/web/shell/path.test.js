import { describe, it, expect } from 'vitest';
import { join } from '../../../web/src/shell/path.js';

// The shell's rules (the end-to-end suite also holds the page's join against the shell's answers).
describe('join', () => {
  it.each([
    [['/a/', 'b', './c'], '/a/b/c'],
    [['/root', 'x.txt'], '/root/x.txt'],
    [['/root/', 'sub'], '/root/sub'],
    [['/', 'a'], '/a'],
    [['/a//b/./', 'c'], '/a/b/c'],
    [['/a', ''], '/a'],
    [['', 'b'], 'b'],
    [['/a', '/b'], '/b'],
    [['a', 'b'], 'a/b'],
    [['/a', '..', 'b'], '/a/../b'],
    [['/a', '.'], '/a'],
    [['/dati', 'città €.docx'], '/dati/città €.docx'],
    [['/x', '.nascosto'], '/x/.nascosto'],
    [['/x', 'a\\b.txt'], '/x/a\\b.txt'],
    [['.'], '.'],
    [['/'], '/'],
    [['', ''], '.'],
    [[], '.'],
    [['///'], '/'],
  ])('%j → %s', (parts, joined) => expect(join(...parts)).toBe(joined));
});
