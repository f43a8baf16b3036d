import { handleDeepLinkUrls, redactUrl, tokensFromDeepLink } from './deepLinks';
import { authClient } from './authClient';

vi.mock('./authClient', () => ({
  authClient: { auth: { setSession: vi.fn() } },
}));

const setSession = vi.mocked(authClient.auth.setSession);

describe('tokensFromDeepLink', () => {
  test.each([
    ['lectern://auth#access_token=aaa&refresh_token=rrr', { accessToken: 'aaa', refreshToken: 'rrr' }],
    ['lectern://auth#type=x&refresh_token=rrr&access_token=aaa', { accessToken: 'aaa', refreshToken: 'rrr' }],
    ['https://elsewhere/cb#access_token=a%2Bb+c&refresh_token=r%3D1', { accessToken: 'a+b c', refreshToken: 'r=1' }],
    ['lectern://auth#access_token=first&access_token=second&refresh_token=r', { accessToken: 'first', refreshToken: 'r' }],
    ['lectern://auth?access_token=aaa&refresh_token=rrr', null],
    ['lectern://auth?access_token=aaa#refresh_token=rrr', null],
    ['lectern://auth#access_token=aaa', null],
    ['lectern://auth#access_token=&refresh_token=rrr', null],
    ['lectern://auth#access_token=aaa&refresh_token=', null],
    ['lectern://auth#refresh_token=rrr', null],
    ['not a url access_token #%%%', null],
    ['', null],
    [42, null],
    [null, null],
  ])('%j gives %j', (url, expected) => {
    expect(tokensFromDeepLink(url)).toEqual(expected);
  });

  test('redacts everything from the first ? or #', () => {
    expect(redactUrl('lectern://auth?x=1#access_token=secret')).toBe('lectern://auth');
    expect(redactUrl('lectern://auth#access_token=secret')).toBe('lectern://auth');
    expect(redactUrl('lectern://plain')).toBe('lectern://plain');
  });
});

describe('handleDeepLinkUrls', () => {
  let log: ReturnType<typeof vi.spyOn>;
  let errorLog: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    setSession.mockReset();
    log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    errorLog = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  test('sets the session of each qualifying URL in order and notifies each outcome', async () => {
    setSession
      .mockResolvedValueOnce({ data: { session: null, user: null }, error: null } as never)
      .mockResolvedValueOnce({ data: { session: null, user: null }, error: { message: 'Invalid JWT' } } as never);
    const setNotification = vi.fn();
    handleDeepLinkUrls(
      ['lectern://auth#access_token=one&refresh_token=r1', 'lectern://auth?access_token=skip', 'lectern://auth#access_token=two&refresh_token=r2'],
      setNotification,
    );
    expect(setSession.mock.calls.map(([tokens]) => tokens)).toEqual([
      { access_token: 'one', refresh_token: 'r1' },
      { access_token: 'two', refresh_token: 'r2' },
    ]);
    await vi.waitFor(() => expect(setNotification).toHaveBeenCalledTimes(2));
    expect(setNotification).toHaveBeenCalledWith({ message: 'Successfully logged in!', type: 'success' });
    expect(setNotification).toHaveBeenLastCalledWith({ message: 'Login failed', type: 'error' });
    const logged = JSON.stringify([...log.mock.calls, ...errorLog.mock.calls]);
    expect(logged).not.toMatch(/one|two|r1|r2|skip/);
  });

  test('a rejected call is reported as a failed login', async () => {
    setSession.mockRejectedValueOnce(new Error('offline'));
    const setNotification = vi.fn();
    handleDeepLinkUrls(['lectern://auth#access_token=a&refresh_token=b'], setNotification);
    await vi.waitFor(() => expect(setNotification).toHaveBeenCalledWith({ message: 'Login failed', type: 'error' }));
  });

  test('URLs without both tokens, and odd payload entries, are ignored', () => {
    const setNotification = vi.fn();
    expect(() => handleDeepLinkUrls(['lectern://auth#access_token=a', 'mailto:x', 7, null, '%%%'], setNotification)).not.toThrow();
    expect(setSession).not.toHaveBeenCalled();
    expect(setNotification).not.toHaveBeenCalled();
  });
});
