// @vitest-environment jsdom
// The trust prompt as a user meets it: a click beside it does not decide for the user; Cancel does.
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { ServerTrustPrompt } from '../../src/ui/ServerTrustPrompt';
import { fakeNative } from './harness';

afterEach(cleanup);

test('a click beside the trust prompt keeps it open; Cancel closes it', async () => {
  const native = fakeNative(() => ({ status: 0, result: [] }));
  native.render(<ServerTrustPrompt />);
  act(() => native.notify([{ type: 'clientState', state: 'error', status: 0x801a0000, statusCodeName: 'BadCertificateUntrusted' }]));
  expect(await screen.findByText('The server certificate is not trusted')).toBeTruthy();
  const backdrop = document.querySelector('.MuiBackdrop-root')!;
  fireEvent.mouseDown(backdrop);
  fireEvent.click(backdrop);
  expect(screen.getByText('The server certificate is not trusted')).toBeTruthy();
  await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 300)));
  expect(screen.queryByText('The server certificate is not trusted')).toBeNull();
});
