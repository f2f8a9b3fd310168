// Bootstrap of the main view: the workbench.
import { mountView } from './ui/mount';
import { Workbench } from './ui/Workbench';

mountView('main', <Workbench />);
