// @vitest-environment jsdom
// The MCP audit's status column: a call the policy refused or that failed without a status never reads as Good.
import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { AuditStatus } from '../../src/ui/McpPane';

afterEach(cleanup);

test.each([
  { outcome: 'denied', statusCode: 0x801f0000, shows: /Refused by policy.*BadUserAccessDenied 0x801F0000/ },
  { outcome: 'denied', statusCode: 0, shows: /^Refused by policy$/ },
  { outcome: 'error', statusCode: 0, shows: /^Failed before a status$/ },
  { outcome: 'error', statusCode: 0x80340000, shows: /^BadNodeIdUnknown 0x80340000$/ },
  { outcome: 'ok', statusCode: 0, shows: /^Good 0x00000000$/ },
])('$outcome with $statusCode', ({ outcome, statusCode, shows }) => {
  const { container } = render(<AuditStatus entry={{ outcome, statusCode }} />);
  const text = container.textContent ?? '';
  expect(text).toMatch(shows);
  if (outcome !== 'ok') expect(text).not.toMatch(/Good/);
});
