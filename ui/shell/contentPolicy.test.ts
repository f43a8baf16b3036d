import { contentSecurityPolicy } from './contentPolicy';

const directives = (policy: string) =>
  Object.fromEntries(
    policy
      .split(';')
      .map((d) => d.trim().split(/\s+/))
      .map(([name, ...sources]) => [name, sources]),
  );

const local = { authProjectUrl: 'http://127.0.0.1:8921', backendBaseUrl: 'http://127.0.0.1:8922/api/', webFontStylesheetUrl: '' };

describe('the page policy', () => {
  test('scripts only from the app, no eval, no plugins, nothing remote but the services', () => {
    const policy = directives(contentSecurityPolicy(local));
    expect(policy['script-src']).toEqual(["'self'"]);
    expect(JSON.stringify(policy)).not.toMatch(/unsafe-eval|\*|https?:(?!\/\/127\.0\.0\.1:892[12])/);
    expect(policy['connect-src']).toEqual(["'self'", 'blob:', 'http://127.0.0.1:8921', 'http://127.0.0.1:8922']);
    for (const name of ['img-src', 'font-src', 'media-src']) expect(policy[name]).toEqual(["'self'", 'blob:', 'data:']);
    expect(policy['object-src']).toEqual(["'none'"]);
    expect(policy['frame-src']).toEqual(["'none'"]);
    expect(policy['form-action']).toEqual(["'none'"]);
    expect(policy['default-src']).toEqual(["'self'"]);
  });

  test('the web fonts add their service to styles and fonts only', () => {
    const policy = directives(contentSecurityPolicy({ ...local, webFontStylesheetUrl: 'https://fonts.example.org' }));
    expect(policy['style-src']).toContain('https://fonts.example.org');
    expect(policy['font-src']).toContain('https://fonts.example.org');
    expect(policy['connect-src']).not.toContain('https://fonts.example.org');
    expect(policy['img-src']).not.toContain('https://fonts.example.org');
  });

  test('font files served from another origin are allowed as fonts, not as styles', () => {
    const policy = directives(
      contentSecurityPolicy({ ...local, webFontStylesheetUrl: 'https://fonts.example.org/css', webFontFilesUrl: 'https://files.example.net/x' }),
    );
    expect(policy['font-src']).toEqual(expect.arrayContaining(['https://fonts.example.org', 'https://files.example.net']));
    expect(policy['style-src']).not.toContain('https://files.example.net');
  });

  test.each([
    ['empty', ''],
    ['not an address', 'not a url'],
    ['another scheme', 'javascript:alert(1)'],
    ['a host that would add a directive', 'http://a.example;script-src'],
  ])('a service address that is %s adds nothing', (_case, address) => {
    const policy = contentSecurityPolicy({ authProjectUrl: address, backendBaseUrl: address, webFontStylesheetUrl: address });
    expect(directives(policy)['connect-src']).toEqual(["'self'", 'blob:']);
    expect(policy.match(/script-src/g)).toHaveLength(1);
  });
});
