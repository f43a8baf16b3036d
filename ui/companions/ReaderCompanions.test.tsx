import { render, screen } from '@testing-library/react';
import { SettingsProvider } from '../shell/settings';
import { useArchivistIndexer } from './archivist/useArchivistIndexer';
import { ArchivistMount, type ArchivistMountProps } from './ReaderCompanions';

vi.mock('./archivist/useArchivistIndexer', () => ({
  useArchivistIndexer: vi.fn(() => ({
    archive: null,
    isLoadingArchive: false,
    runInProgress: false,
    statusText: '',
    indexedUpTo: 0,
    failure: null,
    retry: () => undefined,
  })),
}));

describe('ArchivistMount', () => {
  it('keeps the panel and its indexer alive while hidden, drawing nothing', () => {
    const props: ArchivistMountProps = {
      isVisible: false,
      onClose: () => undefined,
      bookId: 'book-1',
      bookTitle: 'The Tale',
      currentPageNumber: 3,
      totalPages: 9,
      getPageContent: async () => '',
      onNavigate: () => undefined,
    };
    const mount = (p: ArchivistMountProps) => (
      <SettingsProvider>
        <ArchivistMount {...p} />
      </SettingsProvider>
    );
    const { container, rerender } = render(mount(props));
    expect(container).toBeEmptyDOMElement();
    expect(useArchivistIndexer).toHaveBeenLastCalledWith(expect.objectContaining({ bookId: 'book-1', currentPageNumber: 3, totalPages: 9 }));
    rerender(mount({ ...props, isVisible: true }));
    expect(screen.getByTestId('archivist-panel')).toBeInTheDocument();
  });
});
