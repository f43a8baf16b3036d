// The 1 MB EPUB novel that once ended the program after a few page turns.
import { describeBookRun } from './realBookRun.mjs';

describeBookRun('novel', { name: 'the 1 MB EPUB novel', quietMs: 15000 });
