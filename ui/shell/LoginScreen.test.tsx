import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { LoginScreen } from './LoginScreen';
import { authClient } from './authClient';

vi.mock('./authClient', () => ({
  authClient: { auth: { signInWithPassword: vi.fn() } },
}));

const signIn = vi.mocked(authClient.auth.signInWithPassword);

async function fillAndSubmit() {
  const user = userEvent.setup();
  await user.type(screen.getByLabelText('Email'), 'reader@example.com');
  await user.type(screen.getByLabelText('Password'), 'hunter22');
  await user.click(screen.getByRole('button', { name: /enter library/i }));
}

describe('LoginScreen', () => {
  beforeEach(() => signIn.mockReset());

  test('signs in with the typed credentials and shows a refusal inline until Sign In is pressed', async () => {
    signIn.mockResolvedValueOnce({ data: { user: null, session: null }, error: { message: 'Invalid login credentials' } } as never);
    render(<LoginScreen />);
    await fillAndSubmit();
    expect(signIn).toHaveBeenCalledWith({ email: 'reader@example.com', password: 'hunter22' });
    expect(await screen.findByRole('alert')).toHaveTextContent('Invalid login credentials');
    expect(screen.getByLabelText('Email')).toHaveValue('reader@example.com');
    expect(screen.getByRole('button', { name: /enter library/i })).toBeEnabled();
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  test('a thrown failure shows its message (a network failure the connection text); an empty or serialised message shows the fallback text', async () => {
    signIn.mockRejectedValueOnce(new TypeError('Load failed'));
    render(<LoginScreen />);
    await fillAndSubmit();
    expect(await screen.findByRole('alert')).toHaveTextContent('The sign-in service cannot be reached. Check your connection and try again.');

    signIn.mockRejectedValueOnce(new Error('The account is locked'));
    await act(async () => fireEvent.submit(screen.getByRole('button', { name: /enter library/i }).closest('form')!));
    expect(screen.getByRole('alert')).toHaveTextContent('The account is locked');

    signIn.mockResolvedValueOnce({ data: { user: null, session: null }, error: { message: '' } } as never);
    await act(async () => fireEvent.submit(screen.getByRole('button', { name: /enter library/i }).closest('form')!));
    expect(screen.getByRole('alert')).toHaveTextContent('Service unavailable');

    signIn.mockResolvedValueOnce({ data: { user: null, session: null }, error: { message: '{}', status: 503 } } as never);
    await act(async () => fireEvent.submit(screen.getByRole('button', { name: /enter library/i }).closest('form')!));
    expect(screen.getByRole('alert')).toHaveTextContent('Service Unavailable (503)');
  });

  test('disables the button while the request is under way', async () => {
    let finish: (value: unknown) => void = () => undefined;
    signIn.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)) as never);
    render(<LoginScreen />);
    await fillAndSubmit();
    const button = screen.getByRole('button', { name: /signing in/i });
    expect(button).toBeDisabled();
    await act(async () => finish({ data: {}, error: null }));
    expect(screen.getByRole('button', { name: /enter library/i })).toBeEnabled();
  });

  test('links to the sign-up page in a new window', () => {
    render(<LoginScreen />);
    const link = screen.getByRole('link', { name: 'Sign Up' });
    expect(link).toHaveAttribute('href', 'http://127.0.0.1:8923/signup');
    expect(link).toHaveAttribute('target', '_blank');
    expect(link).toHaveAttribute('rel', 'noopener noreferrer');
  });
});
