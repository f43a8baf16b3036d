import { act, render } from '@testing-library/react';
import { PageNotReadyError } from '../companions/ReaderCompanions';
import { BookType, type LibraryBook } from '../shell/bookModel';
import { currentWindow } from '../shell/bridge';
import { SettingsProvider } from '../shell/settings';
import type { ArchivistMountProps } from '../companions/ReaderCompanions';
import { ReaderView } from './ReaderView';

vi.mock('../shell/bridge', () => ({
  invokeCommand: vi.fn(() => Promise.resolve(null)),
  listenEvent: vi.fn(() => Promise.resolve(() => undefined)),
  openFileDialog: vi.fn(),
  currentWindow: vi.fn(),
  dragRegion: { 'data-drag-region': '' },
}));
// A PDF view whose document never finishes loading: it exposes no page texts.
vi.mock('./PdfPageView', () => ({ PdfPageView: () => <div data-testid="pdf-stub" /> }));
// An EPUB view still counting its pages: it has no page text to give yet.
vi.mock('./EpubView', async () => {
  const { useImperativeHandle } = await import('react');
  return {
    EpubView: ({ ref }: { ref?: React.Ref<unknown> }) => {
      useImperativeHandle(ref, () => ({ next: () => undefined, prev: () => undefined, goTo: () => undefined, getPageText: () => Promise.resolve(null) }), []);
      return <div data-testid="epub-stub" />;
    },
  };
});
const mount = vi.hoisted(() => ({ props: null as ArchivistMountProps | null }));
vi.mock('../companions/ReaderCompanions', async (original) => ({
  ...(await original<typeof import('../companions/ReaderCompanions')>()),
  ArchivistMount: (props: ArchivistMountProps) => {
    mount.props = props;
    return null;
  },
}));

const pdfBook: LibraryBook = {
  id: 'pdf-1',
  title: 'Manual',
  author: 'Unknown Author',
  type: BookType.PDF,
  content: 'blob:x',
  path: '/b/m.pdf',
  addedAt: 0,
  currentPage: 0,
  totalPages: 40,
};

function openReader(opened: LibraryBook) {
  vi.mocked(currentWindow).mockReturnValue({
    label: 'main',
    isFullscreen: vi.fn().mockResolvedValue(false),
    setFullscreen: vi.fn(),
    minimize: vi.fn(),
    close: vi.fn(),
  });
  render(
    <SettingsProvider>
      <ReaderView book={opened} onClose={() => undefined} onPageChange={() => undefined} />
    </SettingsProvider>,
  );
}

test("the Archivist's page text of a PDF whose document has not loaded is 'not ready', not blank", async () => {
  openReader(pdfBook);
  await act(async () => undefined);
  expect(mount.props?.totalPages).toBe(40);
  await expect(mount.props!.getPageContent(3)).rejects.toBeInstanceOf(PageNotReadyError);
});

test("the Archivist's page text of an EPUB still being counted is 'not ready', and it is told no page count yet", async () => {
  openReader({ ...pdfBook, type: BookType.EPUB, content: 'blob:epub' });
  await act(async () => undefined);
  expect(mount.props?.totalPages).toBe(0);
  await expect(mount.props!.getPageContent(3)).rejects.toBeInstanceOf(PageNotReadyError);
});

test.each([
  [BookType.TEXT, 'Once upon a time.', 'Once upon a time.'],
  [BookType.MANGA, 'blob:picture', ''],
])("the Archivist's page text of a %s book: its text, whatever the page", async (type, content, text) => {
  openReader({ ...pdfBook, type, content });
  await act(async () => undefined);
  await expect(mount.props!.getPageContent(7)).resolves.toBe(text);
});
