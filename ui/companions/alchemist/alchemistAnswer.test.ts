import { describe, expect, test } from 'vitest';
import { answerSources, parseAnswer, type AnswerElement } from './alchemistAnswer';

// A compact picture of one element: "H:text", "P:" or "B:" followed by segments, bold in [brackets].
function shape(element: AnswerElement): string {
  if (element.kind === 'heading') return `H:${element.text}`;
  const body = element.segments.map((s) => (s.bold ? `[${s.text}]` : s.text)).join('');
  return `${element.kind === 'bullet' ? 'B' : 'P'}:${body}`;
}

describe('parseAnswer', () => {
  test.each([
    ['a heading line', '**Overview**', ['H:Overview']],
    ['a bullet with a bold term', '• **[Term]** — one-line explanation', ['B:[[Term]] — one-line explanation']],
    [
      'a bold label whose first asterisk is the bullet mark',
      '**Summary**: 1-2 sentences explaining the finding.',
      ['B:[Summary]: 1-2 sentences explaining the finding.'],
    ],
    ['a label alone with a colon', '**Key Facts**:', ['B:[Key Facts]:']],
    ['the verdict line', '**Verdict**: TRUE / PARTIALLY TRUE / FALSE / UNVERIFIABLE', ['B:[Verdict]: TRUE / PARTIALLY TRUE / FALSE / UNVERIFIABLE']],
    ['a dash bullet whose content is one bold pair is a heading', '- **Causes**', ['H:Causes']],
    ['a star bullet with a lone closing asterisk mended', '* **Term*', ['H:Term']],
    ['plain prose', 'The ink dries slowly.', ['P:The ink dries slowly.']],
    ['bold inside prose, pairs kept apart', 'A **first** and a **second** mark', ['P:A [first] and a [second] mark']],
    ['lone asterisks dropped, pairs kept', 'x * y **z** w*', ['P:x  y [z] w']],
    ['a single-asterisk line is a bullet without marks', '*italic*', ['B:italic']],
    ['blank, white-space and carriage-return lines give nothing', 'one\r\n   \r\n\t\ntwo\r', ['P:one', 'P:two']],
    ['page markup stays text', '<img src=x onerror=alert(1)> **<b>bold</b>**', ['P:<img src=x onerror=alert(1)> [<b>bold</b>]']],
    ['a bullet mark alone gives an empty bullet', '-', ['B:']],
  ])('%s', (_name, input, expected) => {
    expect(parseAnswer(input).map(shape)).toEqual(expected);
  });

  test('each element keeps the index of its line as its identity', () => {
    expect(parseAnswer('a\n\n**H**\n- b').map((e) => e.key)).toEqual([0, 2, 3]);
  });
});

describe('answerSources', () => {
  test.each([
    ['an https source with its title', { uri: 'https://example.org/a?b=1', title: 'Example' }, { text: 'Example', href: 'https://example.org/a?b=1' }],
    [
      'an http source without a title shows its host',
      { uri: 'http://news.example.com/x', title: '' },
      { text: 'news.example.com', href: 'http://news.example.com/x' },
    ],
    ['a script address is text only', { uri: 'javascript:alert(1)', title: 'Click me' }, { text: 'Click me' }],
    ['a script address without a title shows the address as text', { uri: 'JavaScript:alert(1)' }, { text: 'JavaScript:alert(1)' }],
    ['a relative address is text only', { uri: '/local/path', title: '' }, { text: '/local/path' }],
    ['a malformed address is text only', { uri: 'http://[bad', title: 'Broken' }, { text: 'Broken' }],
    ['a data address is text only', { uri: 'data:text/html,<script>1</script>', title: '' }, { text: 'data:text/html,<script>1</script>' }],
  ])('%s', (_name, web, expected) => {
    expect(answerSources({ groundingChunks: [{ web }] })).toEqual([{ key: 0, ...expected }]);
  });

  test('chunks without a web address give nothing; a missing list gives no section', () => {
    const chunks = [{}, { web: { uri: '' } }, null, { web: { uri: 42 } }, { web: { uri: 'https://a.example/' } }] as never;
    expect(answerSources({ groundingChunks: chunks })).toEqual([{ key: 4, text: 'a.example', href: 'https://a.example/' }]);
    expect(answerSources({ groundingChunks: [] })).toEqual([]);
    expect(answerSources({})).toBeNull();
    expect(answerSources({ groundingChunks: 'nope' as never })).toBeNull();
    expect(answerSources(null)).toBeNull();
  });
});
