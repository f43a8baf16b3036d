// The one client of the hosted authentication service, made once when the module is evaluated.
import { createClient, type Session } from '@supabase/supabase-js';
import { buildSettings } from './buildSettings';

/** The session as the client hands it out (access and refresh token, user id and e-mail). */
export type AuthSession = Session;

export const authClient = createClient(buildSettings.authProjectUrl, buildSettings.authPublicKey);
