import { describe, expect, test } from 'vitest';
import { prepareSketch, SKETCH_LINE_LIMIT, SKETCH_TEXT_LIMIT, SketchTooLarge } from './sketchText';

describe('prepareSketch', () => {
  test.each([
    ['a clean flowchart is kept', 'graph TD\n  A --> B', 'graph TD\n  A --> B'],
    ['words before the diagram are dropped', 'Here is the sketch you asked for:\n\nflowchart LR\nA-->B', 'flowchart LR\nA-->B'],
    ['code fences around it are dropped', '```mermaid\ngraph TD\nA-->B\n```', 'graph TD\nA-->B'],
    ['an init directive is removed', '%%{init: {"securityLevel": "loose", "themeCSS": "x"}}%%\ngraph TD\nA-->B', 'graph TD\nA-->B'],
    ['a directive inside the diagram is removed', 'graph TD\n%%{ init: { "theme": "dark" } }%%\nA-->B', 'graph TD\n\nA-->B'],
    ['a directive spread over lines is removed', 'graph TD\n%%{init:\n{"securityLevel":"loose"}\n}%%\nA-->B', 'graph TD\n\nA-->B'],
    ['an unterminated directive line is dropped', 'graph TD\n%%{init: {"securityLevel": "loose"\nA-->B', 'graph TD\nA-->B'],
    ['click lines are dropped', 'graph TD\nA-->B\n  click A "javascript:alert(1)"\nclick B call alert(1)', 'graph TD\nA-->B'],
    ['carriage returns are read as line ends', 'Intro\r\ngraph TD\r\nA-->B', 'graph TD\nA-->B'],
    ['front matter before the diagram is dropped', '---\nconfig:\n  securityLevel: loose\n---\ngraph TD\nA-->B', 'graph TD\nA-->B'],
  ])('%s', (_name, input, expected) => {
    expect(prepareSketch(input)).toBe(expected);
  });

  test.each([
    ['a failure text', 'I cannot reach the Alchemist at this moment.'],
    ['another diagram kind', 'sequenceDiagram\nA->>B: hi'],
    ['a word that merely starts like one', 'graphical thoughts\nA-->B'],
    ['an empty text', ''],
  ])('%s is refused', (_name, input) => {
    expect(() => prepareSketch(input)).toThrow('no flowchart');
  });
});

describe('the size a sketch may have', () => {
  const chain = (lines: number) => ['graph TD', ...Array.from({ length: lines }, (_, i) => `N${i} --> N${i + 1}`)].join('\n');

  test('a sketch at the line bound is kept; one line more, or a text beyond its length bound, is refused', () => {
    expect(prepareSketch(chain(SKETCH_LINE_LIMIT - 1)).split('\n')).toHaveLength(SKETCH_LINE_LIMIT);
    expect(() => prepareSketch(chain(SKETCH_LINE_LIMIT))).toThrow(SketchTooLarge);
    expect(() => prepareSketch(`graph TD\nA[${'x'.repeat(SKETCH_TEXT_LIMIT)}] --> B`)).toThrow(SketchTooLarge);
  });
});

describe("node names of every object's members", () => {
  test.each([
    ['a bare id', 'graph TD\nA --> constructor', 'graph TD\nA --> id_constructor'],
    ['an id with a label', 'graph TD\n__proto__[Node __proto__] --> B', 'graph TD\nid___proto__[Node __proto__] --> B'],
    [
      'labels, quotes and edge texts stay',
      'graph TD\nA["toString()"] -->|hasOwnProperty| B(valueOf {x})',
      'graph TD\nA["toString()"] -->|hasOwnProperty| B(valueOf {x})',
    ],
    [
      'class names are renamed with the ids',
      'graph TD\nclassDef toString fill:#fff\nclass A toString',
      'graph TD\nclassDef id_toString fill:#fff\nclass A id_toString',
    ],
    ['other words are left alone', 'graph LR\nconstructors --> my_toString', 'graph LR\nconstructors --> my_toString'],
  ])('%s', (_name, input, expected) => {
    expect(prepareSketch(input)).toBe(expected);
  });
});
