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

test("the Archivist's page text of a PDF whose document has not loaded is 'not ready', not blank", async () => {
  vi.mocked(currentWindow).mockReturnValue({
    label: 'main',
    isFullscreen: vi.fn().mockResolvedValue(false),
    setFullscreen: vi.fn(),
    minimize: vi.fn(),
    close: vi.fn(),
  });
  render(
    <SettingsProvider>
      <ReaderView book={pdfBook} onClose={() => undefined} onPageChange={() => undefined} />
    </SettingsProvider>,
  );
  await act(async () => undefined);
  expect(mount.props?.totalPages).toBe(40);
  await expect(mount.props!.getPageContent(3)).rejects.toBeInstanceOf(PageNotReadyError);
});
