// Bootstrap of the "log" view: the detached Log History.
import { mountView } from './ui/mount';
import { LogHistoryView } from './ui/LogPane';

mountView('log', <LogHistoryView />);
