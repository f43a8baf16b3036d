import { BookType, toLibraryBook, type Book } from './bookModel';

function book(overrides: Partial<Book> = {}): Book {
  return {
    id: '5b0c3f7e-1d2a-4c1b-9a8e-2f6d7c9b0a11',
    title: 'Novel.pdf',
    author: 'A. Writer',
    path: '/books/Novel.pdf',
    cover: 'cover-data',
    format: 'pdf',
    size: 1234,
    added_at: 86400,
    current_page: 12,
    total_pages: 300,
    ...overrides,
  };
}

describe('toLibraryBook', () => {
  test.each([
    ['pdf', BookType.PDF],
    ['PDF', BookType.PDF],
    ['Pdf', BookType.PDF],
    ['epub', BookType.EPUB],
    ['EPUB', BookType.EPUB],
    ['jpg', BookType.MANGA],
    ['JPG', BookType.MANGA],
    ['jpeg', BookType.MANGA],
    ['png', BookType.MANGA],
    ['webp', BookType.MANGA],
    ['txt', BookType.TEXT],
    ['md', BookType.TEXT],
    ['', BookType.TEXT],
    ['docx', BookType.TEXT],
    ['pdf ', BookType.TEXT],
  ])('format %j gives %s', (format, type) => {
    expect(toLibraryBook(book({ format })).type).toBe(type);
  });

  test.each([
    [null, 'Unknown Author'],
    [undefined, 'Unknown Author'],
    ['', 'Unknown Author'],
    ['Ann Other', 'Ann Other'],
  ])('author %j gives %j', (author, expected) => {
    expect(toLibraryBook(book({ author })).author).toBe(expected);
  });

  test('copies the fields, scales the time and never carries content', () => {
    expect(toLibraryBook(book())).toEqual({
      id: '5b0c3f7e-1d2a-4c1b-9a8e-2f6d7c9b0a11',
      title: 'Novel.pdf',
      author: 'A. Writer',
      type: 'PDF',
      content: '',
      path: '/books/Novel.pdf',
      addedAt: 86400000,
      currentPage: 12,
      totalPages: 300,
      size: book().size,
    });
    const zero = toLibraryBook(book({ current_page: 0, total_pages: 0 }));
    expect([zero.currentPage, zero.totalPages]).toEqual([0, 0]);
  });
});
