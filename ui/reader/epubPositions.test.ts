import { LOCATION_CHARS, sectionChars } from './epubPositions';

describe("a section's characters from the book's positions", () => {
  test.each([
    ['none', [], []],
    ['two in the first section, one in the third', ['epubcfi(/6/2!/4/2)', 'epubcfi(/6/2!/4/8)', 'epubcfi(/6/6!/4/2)'], [2, 0, 1]],
    // Odd steps and other shapes name no section of the spine.
    ['marks that name no section', ['epubcfi(/6/3!/4/2)', 'epubcfi(/4/2)', 'not a cfi', 'epubcfi(/6/0!/4)'], []],
  ])('%s', (_name, positions, marks) => {
    expect(sectionChars(positions)).toEqual(marks.map((m) => m * LOCATION_CHARS));
  });
});
