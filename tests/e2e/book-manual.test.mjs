// The 397-page PDF manual that once ended the program a few seconds after its first page.
import { describeBookRun } from './realBookRun.mjs';

describeBookRun('manual', { name: 'the 397-page PDF manual', quietMs: 10000 });
