import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/web/**/*.test.js', 'tests/scripts/**/*.test.js'],
    environment: 'node',
  },
});
