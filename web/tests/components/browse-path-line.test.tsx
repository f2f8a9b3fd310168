// @vitest-environment jsdom
// The browse-path box keeps its height as the user works it: what Resolve found, a refusal and a path the box
// cannot read all show in the one line kept for them below the fields, which is there before anything is
// resolved too, so the tabs below never move.
import { cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { BrowsePathBox } from '../../src/ui/BrowsePathBox';
import { fakeNative } from './harness';

afterEach(cleanup);

/** The box's parts, each by its class (the form and the line kept for outcomes), and what the line says. */
const parts = () => {
  const box = document.querySelector('.zenk-browse-path') as HTMLElement;
  return { children: [...box.children].map((child) => (child.tagName === 'FORM' ? 'form' : child.className.includes('zenk-browse-path-line') ? 'line' : child.className)), line: box.querySelector('.zenk-browse-path-line')?.textContent ?? null };
};

test('the outcome of Resolve, a refusal and a bad path take the line kept for them', async () => {
  const native = fakeNative((name, fields) =>
    name === 'ResolveBrowsePath'
      ? String(fields.path).endsWith('/2:Nothing')
        ? { status: 0, result: { targets: [] } }
        : { status: 0, result: { targets: [{ nodeId: 'ns=2;s=Pump' }] } }
      : { status: 0, result: {} },
  );
  native.render(<BrowsePathBox selectedNodeId="ns=2;s=Counter" reveal={async () => true} show={() => undefined} />);
  const user = userEvent.setup({ delay: null });
  expect(parts()).toEqual({ children: ['form', 'line'], line: '' });

  const path = screen.getByRole('textbox', { name: 'Browse path' });
  await user.type(path, '/2:Pump');
  await user.click(screen.getByRole('button', { name: 'Resolve' }));
  await waitFor(() => expect(parts().line).toMatch(/^Target ns=2;s=Pump/));
  expect(parts().children).toEqual(['form', 'line']);

  await user.clear(path);
  await user.type(path, '/2:Nothing');
  await user.click(screen.getByRole('button', { name: 'Resolve' }));
  await waitFor(() => expect(parts().line).toMatch(/BadNoMatch/));
  expect(parts().children).toEqual(['form', 'line']);

  // A path the box cannot read says so in the line, not below the field, where it would grow the form.
  await user.clear(path);
  await user.type(path, '/2:Pump<');
  await waitFor(() => expect(parts().line).not.toBe(''));
  expect(parts().children).toEqual(['form', 'line']);
  expect(document.querySelector('.zenk-browse-path form .MuiFormHelperText-root')).toBeNull();
});
