// A live class in several browsers against a real cloud server: the coach opens it beside the analysis
// board, a guest follows the link without an account and is counted, a new position on the coach's
// board reaches the guest's, so does a game loaded from a collection, and stopping without saving
// ends the class on the guest's page. Then a
// signed-in student and a guest in one class: seats, a raised hand, chat, a question answered in
// private and revealed, the board handed to the student and taken back, a guest removed, and the
// class saved into a new collection. The class has a video room on a LiveKit stand-in: joining
// reaches it with the class's token and says the video could not be joined, and removing someone
// removes them from the room through its room service. The coach reports a student's message,
// brings the driving student's line to their own board and tells a group that the class started.
import { expect, test, type Page } from '@playwright/test';
import { clickMoveOn } from './board';
import { apiCall, signUpPastWelcome } from './http';
import { startLiveKitStandIn, tokenClaims, type LiveKitStandIn } from './liveKitStandIn';
import { startCloudServer, type RunningServer } from './servers';

const coach = { name: 'Clara Class', email: 'clara.class@example.org', password: 'torre-a1-a8-2026' };
const student = { name: 'Sergi Seat', email: 'sergi.seat@example.org', password: 'cavall-b1-c3-2026' };
const CLUB_FINAL =
  '[Event "Club final"]\n[White "Anna"]\n[Black "Biel"]\n[Result "*"]\n[SetUp "1"]\n' +
  '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"]\n\n1. e4 Kd7 *\n';
const AFTER_E4 = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';

let server: RunningServer;
let video: LiveKitStandIn;
let token = '';
let studentToken = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  video = await startLiveKitStandIn();
  // The secret reaches the server through its environment only, never its command line.
  process.env.VESKLAR_LIVEKIT_SECRET = 'stand-in-secret-of-32-characters!';
  try {
    server = await startCloudServer({
      extraArgs: ['--livekit-url', video.url, '--livekit-key', 'stand-in-key'],
    });
  } finally {
    delete process.env.VESKLAR_LIVEKIT_SECRET;
  }
  token = await signUpPastWelcome(server.baseUrl, coach);
  studentToken = await signUpPastWelcome(server.baseUrl, student);
  await apiCall(server.baseUrl, '/auth/preferences', {
    method: 'PATCH',
    body: { language: 'en' },
    token: studentToken,
  });
  await apiCall(server.baseUrl, '/auth/preferences', {
    method: 'PATCH',
    body: { isCoach: true, language: 'en' },
    token,
  });
});
test.afterAll(async () => {
  await server?.stop();
  await video?.close();
});

const boardFen = async (page: Page) =>
  ((await page.getByTestId('class-board').getAttribute('data-fen')) ?? '').split(' ').slice(0, 4).join(' ');

test('a guest follows the coach’s board by link until the class stops', async ({ browser }) => {
  test.setTimeout(120_000);
  const c = await (await browser.newContext()).newPage();
  await c.addInitScript((t) => localStorage.setItem('token', t), token);
  const address = await openClass(c);
  expect(address.startsWith(server.baseUrl)).toBe(true);

  const guest = await (await browser.newContext()).newPage();
  await guest.goto(address);
  await expect(guest.getByTestId('class-page')).toBeVisible();
  await expect.poll(() => boardFen(guest)).toBe('rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -');
  await expect(c.getByTestId('class-viewers')).toContainText('1');

  // The coach sets up another position (the board reopens with the class): the guest's board follows.
  await c.goto(`${server.baseUrl}/tables?fen=${encodeURIComponent(AFTER_E4)}`);
  await expect(c.getByTestId('tables-page')).toBeVisible();
  await expect
    .poll(() => boardFen(guest), { timeout: 15_000 })
    .toBe(AFTER_E4.split(' ').slice(0, 4).join(' '));

  // A game from the coach's collection goes onto the board: the guest sees its start and its event.
  const { id: collection } = await apiCall<{ id: string }>(server.baseUrl, '/collections', {
    method: 'POST',
    body: { name: 'Endings to show' },
    token,
  });
  await apiCall(server.baseUrl, `/collections/${collection}/import-one`, {
    method: 'POST',
    body: { pgn: CLUB_FINAL },
    token,
  });
  await c.getByTestId('class-tab-class').click();
  await c.getByTestId('class-load-game').click();
  const load = c.getByTestId('class-load-dialog');
  await load.getByTestId('class-load-collection').selectOption({ label: 'Endings to show' });
  await load.getByRole('radio').first().check();
  await load.getByTestId('class-load').click();
  await expect(load).toHaveCount(0);
  await expect.poll(() => boardFen(guest), { timeout: 15_000 }).toBe('4k3/8/8/8/8/8/4P3/4K3 w - -');
  await expect(guest.getByRole('heading', { name: 'Club final' })).toBeVisible();

  await c.getByTestId('class-stop').click();
  await c.getByTestId('class-stop-unsaved').click();
  await expect(guest.getByTestId('class-ended')).toBeVisible({ timeout: 15_000 });
});

// The coach's class opened from the analysis board; its link.
async function openClass(c: Page): Promise<string> {
  await c.goto(`${server.baseUrl}/tables`);
  await expect(c.getByTestId('tables-page')).toBeVisible();
  await c.getByTestId('more-actions').click();
  await c.getByTestId('tables-live-class').click();
  const link = c.getByTestId('class-link');
  await expect(link).toHaveValue(/\/class\/[A-Z0-9-]+$/);
  return link.inputValue();
}

test('a student and a guest: hands, chat, a question, the board handed over, a removal and a save', async ({
  browser,
}) => {
  test.setTimeout(180_000);
  const c = await (await browser.newContext()).newPage();
  await c.addInitScript((t) => localStorage.setItem('token', t), token);
  const address = await openClass(c);
  const code = address.split('/').pop()!.replace('-', '');

  // The coach tells their group that the class has started: a class card in its chat.
  const group = await apiCall<{ id: string }>(server.baseUrl, '/groups', {
    method: 'POST',
    body: { name: 'Tuesday group' },
    token,
  });
  await c.getByTestId('class-tell-groups').click();
  const groupsDialog = c.getByTestId('class-groups-dialog');
  await groupsDialog.getByLabel('Tuesday group').check();
  await groupsDialog.getByTestId('class-groups-send').click();
  await expect(groupsDialog).toHaveCount(0);
  const groupChat = await apiCall<{ messages: { payload?: unknown }[] }>(
    server.baseUrl,
    `/groups/${group.id}/messages`,
    { token },
  );
  expect(groupChat.messages.map((m) => m.payload)).toContainEqual({ kind: 'class', code });

  const s = await (await browser.newContext()).newPage();
  await s.addInitScript((t) => localStorage.setItem('token', t), studentToken);
  await s.goto(address);
  const g = await (await browser.newContext()).newPage();
  await g.goto(address);

  // A signed-in student has a seat at once, under their name; a guest writes a name to chat.
  await c.getByTestId('class-tab-class').click();
  const seats = c.getByTestId('class-seats');
  await expect(seats).toContainText(student.name);
  await g.getByTestId('class-name').fill('Gus Guest');
  await g.getByTestId('class-name').press('Enter');
  await g.getByTestId('class-chat-input').fill('Hello from the back row');
  await g.getByTestId('class-chat-input').press('Enter');
  await expect(seats).toContainText('Gus Guest');

  // The student raises a hand and writes; the coach sees both.
  await s.getByTestId('class-tab-class').click();
  await s.getByTestId('class-hand').click();
  await expect(seats.locator('li', { hasText: student.name })).toContainText('Hand raised');
  await s.getByTestId('class-tab-chat').click();
  await s.getByTestId('class-chat-input').fill('Why not castle first?');
  await s.getByTestId('class-chat-input').press('Enter');
  await c.getByTestId('class-tab-chat').click();
  await expect(c.getByTestId('class-messages')).toContainText('Why not castle first?');
  await expect(c.getByTestId('class-messages')).toContainText('Hello from the back row');

  // The coach reports the student's message (a guest's has no account behind it to report).
  const messages = c.getByTestId('class-messages');
  await expect(
    messages.locator('li', { hasText: 'Hello from the back row' }).getByTestId('class-report'),
  ).toHaveCount(0);
  await messages.locator('li', { hasText: 'Why not castle first?' }).getByTestId('class-report').click();
  await c.getByTestId('class-report-reason').selectOption({ label: 'Spam' });
  await c.getByTestId('class-report-send').click();
  await expect(c.getByText('Thank you: the administrators will look into it.')).toBeVisible();

  // The student joins the video: the room is reached with the class's token for their seat, and the
  // stand-in, with no media server behind it, refuses them.
  await s.getByTestId('class-video-join').click();
  await expect(s.getByTestId('class-video-error')).toHaveText("Couldn't join the class video.", {
    timeout: 30_000,
  });
  expect(video.joins.length).toBeGreaterThan(0);
  const claims = tokenClaims(video.joins[video.joins.length - 1]!);
  expect(claims).toMatchObject({
    iss: 'stand-in-key',
    name: student.name,
    video: { room: `class-${code}`, roomJoin: true, canPublishSources: ['camera', 'microphone'] },
  });
  expect(String(claims.sub)).toMatch(/^seat-\d+$/);
  await expect(s.getByTestId('class-video-join')).toBeEnabled();

  // A question on the board: the student answers in private, the coach sees who said what, then
  // shows everyone the answers.
  await c.getByTestId('class-tab-question').click();
  await c.getByTestId('class-ask').click();
  const question = s.getByTestId('class-question');
  await expect(question).toBeVisible();
  await clickMoveOn(s, question.getByTestId('board'), 'e2', 'e4');
  await s.getByTestId('class-answer').click();
  await expect(s.getByTestId('class-sent')).toHaveText('Sent: e4');
  await expect(c.getByTestId('class-answers')).toContainText(student.name);
  await expect(g.getByTestId('class-answers')).toHaveCount(0);
  await c.getByTestId('class-reveal').click();
  await expect(s.getByTestId('class-results')).toContainText(student.name);

  // The board handed to the student: their move reaches the guest; taken back, the student can no
  // longer move it.
  await c.getByTestId('class-tab-class').click();
  await seats.locator('li', { hasText: student.name }).getByTestId('class-give').click();
  await expect(s.getByTestId('class-driver')).toContainText('You have the board');
  await clickMoveOn(s, s.getByTestId('class-board').getByTestId('board'), 'd2', 'd4');
  await expect
    .poll(() => boardFen(g), { timeout: 15_000 })
    .toBe('rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq -');
  // The coach brings the student's line to their own board.
  const coachBoard = c.getByTestId('tables-page').getByTestId('board').first();
  await c.getByTestId('class-bring-line').click();
  await expect(coachBoard).toHaveAttribute(
    'data-fen',
    /^rnbqkbnr\/pppppppp\/8\/8\/3P4\/8\/PPP1PPPP\/RNBQKBNR b KQkq/,
  );
  await c.getByTestId('class-take-back').click();
  await expect(s.getByTestId('class-driver')).toHaveCount(0);

  // The guest is removed: their next message is refused.
  await seats.locator('li', { hasText: 'Gus Guest' }).getByTestId('class-remove').click();
  await c.getByTestId('confirm-dialog').getByRole('button', { name: 'Remove' }).click();
  await expect(seats).not.toContainText('Gus Guest');
  await g.getByTestId('class-tab-chat').click();
  await g.getByTestId('class-chat-input').fill('Can I stay?');
  await g.getByTestId('class-chat-input').press('Enter');
  await expect(g.getByText('The coach removed you from the class.')).toBeVisible();
  // ...and they are out of the video room too.
  await expect
    .poll(() => video.calls.filter((x) => x.method === 'RemoveParticipant').map((x) => x.body.room))
    .toContain(`class-${code}`);

  // Saved into a new collection: the class ends for everyone and its lines are kept.
  await c.getByTestId('class-stop').click();
  await c.getByTestId('class-save-name').fill('Monday class');
  await c.getByTestId('class-save').click();
  await expect(s.getByTestId('class-ended')).toBeVisible({ timeout: 15_000 });
  const collections = await apiCall<
    { id: string; name: string }[] | { collections: { id: string; name: string }[] }
  >(server.baseUrl, '/collections', { token });
  const list = Array.isArray(collections) ? collections : collections.collections;
  expect(list.map((x) => x.name)).toContain('Monday class');
});
