import { QueryClientProvider } from '@tanstack/react-query';
import { lazy, Suspense, type ReactNode } from 'react';
import { BrowserRouter, Navigate, Outlet, Route, Routes, useLocation, useParams } from 'react-router-dom';
import { AuthProvider, useAuth } from '../core/AuthProvider';
import { PrefsProvider } from '../core/PrefsProvider';
import { useT } from '../core/i18n';
import { queryClient } from '../core/queryClient';
import { DesktopLoginPage } from './auth/DesktopLoginPage';
import { ForgotPasswordPage } from './auth/ForgotPasswordPage';
import { LoginPage } from './auth/LoginPage';
import { PrivacyPage } from './auth/PrivacyPage';
import { RegisterPage } from './auth/RegisterPage';
import { ResetPasswordPage } from './auth/ResetPasswordPage';
import { VerifyEmailPage } from './auth/VerifyEmailPage';
import { Layout } from './Layout';
import { PENDING_SCREENS } from './nav';
import { NotAvailablePage } from './NotAvailablePage';
import { WELCOME_SKIPPED_KEY } from './onboarding/onboardingRules';
import { readKey } from '../core/storage';
// The style sheets of the screens loaded later (settings, game page) stay in the start's sheet, in
// the order they always had: the screens share rules (menus, dialogs, buttons), which resolve as
// before.
import '../engines/panel/engines.css';
import '@lichess-org/chessground/assets/chessground.base.css';
import '@lichess-org/chessground/assets/chessground.cburnett.css';
import '../board/board.css';
import '../notation/notation.css';
import '../games/page/game.css';
import { CollectionRoute } from '../games/collections/CollectionPage';
import { CollectionsHome } from '../games/collections/CollectionsHome';
import { FileBridges } from '../games/files/FileBridges';
import { loadGamePage } from './firstScreen';
import './shell.css';

// The game page (board, engines, editors) and the settings are chunks of their own: the collection
// screens start without them.
const GamePage = lazy(() => loadGamePage().then((m) => ({ default: m.GamePage })));
const SettingsPage = lazy(() => import('./settings/SettingsPage').then((m) => ({ default: m.SettingsPage })));
const HelpPage = lazy(() => import('../help/HelpPage').then((m) => ({ default: m.HelpPage })));
// A game shared by link, open to anyone with the link: a chunk of its own.
const SharedGamePage = lazy(() =>
  import('../shared/SharedGamePage').then((m) => ({ default: m.SharedGamePage })),
);
// A lesson or a help video shown through its link, open to anyone with the link.
const SharedLessonPage = lazy(() =>
  import('../shared/SharedLessonPage').then((m) => ({ default: m.SharedLessonPage })),
);
const SharedVideoPage = lazy(() =>
  import('../shared/SharedVideoPage').then((m) => ({ default: m.SharedVideoPage })),
);
// The play page carries the practice catalogue's data: a chunk of its own.
// The analysis board shares the game page's board and engines: a chunk of its own too.
const TablesPage = lazy(() => import('../games/tables/TablesPage').then((m) => ({ default: m.TablesPage })));
const PlayPage = lazy(() => import('../engines/play/PlayPage').then((m) => ({ default: m.PlayPage })));
// The coaching screens: a chunk of their own.
const coaching = () => import('../coaching/pages');
const CoachPage = lazy(() => coaching().then((m) => ({ default: m.CoachPage })));
const MyCoachPage = lazy(() => coaching().then((m) => ({ default: m.MyCoachPage })));
const AssignmentsPage = lazy(() => coaching().then((m) => ({ default: m.AssignmentsPage })));
const GroupPage = lazy(() => coaching().then((m) => ({ default: m.GroupPage })));
const StudentPage = lazy(() => coaching().then((m) => ({ default: m.StudentPage })));
const JoinPage = lazy(() => coaching().then((m) => ({ default: m.JoinPage })));
// A live class needs no account: its page is outside the signed-in screens.
const ClassPage = lazy(() => import('../coaching/class/ClassPage').then((m) => ({ default: m.ClassPage })));
const IdeasPage = lazy(() => import('../ideas/IdeasPage').then((m) => ({ default: m.IdeasPage })));
// The players, the preparation against an opponent and the game search: a chunk of their own.
const PlayersRoute = lazy(() => import('../players/PlayersPage').then((m) => ({ default: m.PlayersRoute })));
const PreparationPage = lazy(() =>
  import('../players/PreparationPage').then((m) => ({ default: m.PreparationPage })),
);
const SearchPage = lazy(() => import('../players/SearchPage').then((m) => ({ default: m.SearchPage })));
const PacksPage = lazy(() => import('../training/packs/PacksPage').then((m) => ({ default: m.PacksPage })));
const TrainingPage = lazy(() =>
  import('../training/plan/TrainingPage').then((m) => ({ default: m.TrainingPage })),
);
const GoalsPage = lazy(() => import('../training/plan/GoalsPage').then((m) => ({ default: m.GoalsPage })));
const ZonePage = lazy(() => import('../training/plan/ZonePage').then((m) => ({ default: m.ZonePage })));
// The repertoire trainers: the drill and "Show me the line".
const TrainerPage = lazy(() =>
  import('../training/trainer/TrainerPage').then((m) => ({ default: m.TrainerPage })),
);
const LearnPage = lazy(() => import('../training/trainer/LearnPage').then((m) => ({ default: m.LearnPage })));
// The repertoire tasks and the review against the repertoire.
const RepertoirePage = lazy(() =>
  import('../training/tasks/RepertoirePage').then((m) => ({ default: m.RepertoirePage })),
);
const ReviewPage = lazy(() =>
  import('../training/review/ReviewPage').then((m) => ({ default: m.ReviewPage })),
);
// The drills of exercise collections and the random repertoire drill.
const DrillPage = lazy(() =>
  import('../training/exercises/DrillPage').then((m) => ({ default: m.DrillPage })),
);
const RandomDrillPage = lazy(() =>
  import('../training/random/RandomDrillPage').then((m) => ({ default: m.RandomDrillPage })),
);
// The welcome assistant shows a board: a chunk of its own, like the other board screens.
const OnboardingPage = lazy(() =>
  import('./onboarding/OnboardingPage').then((m) => ({ default: m.OnboardingPage })),
);
const LiveGamePage = lazy(() => import('../live/LiveGamePage').then((m) => ({ default: m.LiveGamePage })));
const LivePage = lazy(() => import('../live/LivePage').then((m) => ({ default: m.LivePage })));
const AdminPage = lazy(() => import('../admin/AdminPage').then((m) => ({ default: m.AdminPage })));
// Lessons play audio over a board: a chunk of their own.
const LessonPage = lazy(() => import('../lessons/LessonPage').then((m) => ({ default: m.LessonPage })));
const LessonsPage = lazy(() => import('../lessons/LessonsPage').then((m) => ({ default: m.LessonsPage })));

function Spinner() {
  const t = useT();
  return (
    <div className="vk-center" role="status" aria-live="polite">
      <div className="vk-spinner" aria-hidden="true" />
      <span className="vk-visually-hidden">{t('common.loading')}</span>
    </div>
  );
}

// A screen in a chunk of its own: the spinner while its code arrives.
function OwnChunk({ children }: { children: ReactNode }) {
  return <Suspense fallback={<Spinner />}>{children}</Suspense>;
}

// Screens behind a session: a spinner while the stored token is checked, the sign-in page without a
// user, the onboarding while it is pending.
function RequireUser() {
  const { user, loading } = useAuth();
  const location = useLocation();
  if (loading) return <Spinner />;
  if (!user) return <Navigate to="/login" replace />;
  const skipped = readKey(WELCOME_SKIPPED_KEY, 'session') === String(user.id);
  if (user.onboardingPending && !skipped && location.pathname !== '/onboarding')
    return <Navigate to="/onboarding" replace />;
  return <Outlet />;
}

// Administration exists for system administrators only: anyone else finds nothing there.
// A game of the cloud by its cloud id, opened through the request routing (a synchronised game whose
// moves have not come down yet, a repertoire task's cloud game).
function CloudGameRoute() {
  const { id = '' } = useParams();
  return <Navigate to={`/games/online:${id}`} replace />;
}

function AdminRoute() {
  const { user } = useAuth();
  if (!user?.isSystemAdmin) return <NotAvailablePage titleKey="common.notFound" />;
  return (
    <OwnChunk>
      <AdminPage />
    </OwnChunk>
  );
}

export function App() {
  return (
    <QueryClientProvider client={queryClient}>
      <AuthProvider>
        <PrefsProvider>
          <BrowserRouter>
            <Routes>
              <Route element={<Layout />}>
                <Route path="/login" element={<LoginPage />} />
                <Route path="/register" element={<RegisterPage />} />
                <Route path="/privacy" element={<PrivacyPage />} />
                <Route path="/forgot-password" element={<ForgotPasswordPage />} />
                <Route path="/reset-password" element={<ResetPasswordPage />} />
                <Route path="/verify-email" element={<VerifyEmailPage />} />
                <Route path="/desktop-login" element={<DesktopLoginPage />} />
                <Route
                  path="/shared/:token"
                  element={
                    <OwnChunk>
                      <SharedGamePage />
                    </OwnChunk>
                  }
                />
                <Route
                  path="/shared/lesson/:token"
                  element={
                    <OwnChunk>
                      <SharedLessonPage />
                    </OwnChunk>
                  }
                />
                <Route
                  path="/shared/video/:token"
                  element={
                    <OwnChunk>
                      <SharedVideoPage />
                    </OwnChunk>
                  }
                />
                <Route
                  path="/class/:code"
                  element={
                    <OwnChunk>
                      <ClassPage />
                    </OwnChunk>
                  }
                />
                {['/help', '/help/manual/:chapterId'].map((path) => (
                  <Route
                    key={path}
                    path={path}
                    element={
                      <OwnChunk>
                        <HelpPage />
                      </OwnChunk>
                    }
                  />
                ))}
                {/* A coach's invitation link: opened before signing in too, it says what to do. */}
                <Route
                  path="/join/:code"
                  element={
                    <OwnChunk>
                      <JoinPage />
                    </OwnChunk>
                  }
                />
                <Route element={<RequireUser />}>
                  <Route
                    path="/onboarding"
                    element={
                      <OwnChunk>
                        <OnboardingPage />
                      </OwnChunk>
                    }
                  />
                  <Route
                    path="/settings"
                    element={
                      <OwnChunk>
                        <SettingsPage />
                      </OwnChunk>
                    }
                  />
                  <Route
                    path="/games/:id"
                    element={
                      <OwnChunk>
                        <GamePage />
                      </OwnChunk>
                    }
                  />
                  <Route
                    path="/directe"
                    element={
                      <OwnChunk>
                        <LivePage />
                      </OwnChunk>
                    }
                  />
                  <Route
                    path="/directe/:provider/:roundId/:gameIndex"
                    element={
                      <OwnChunk>
                        <LiveGamePage />
                      </OwnChunk>
                    }
                  />
                  <Route
                    path="/play"
                    element={
                      <OwnChunk>
                        <PlayPage />
                      </OwnChunk>
                    }
                  />
                  {(
                    [
                      ['/training', <TrainingPage />],
                      ['/packs', <PacksPage />],
                      ['/ideas', <IdeasPage />],
                      ['/players', <PlayersRoute />],
                      ['/players/:id', <PlayersRoute />],
                      ['/preparation', <PreparationPage />],
                      ['/search', <SearchPage />],
                      ['/training/goals', <GoalsPage />],
                      ['/training/zones/:zone', <ZonePage />],
                      ['/repertoire', <RepertoirePage />],
                      ['/review', <ReviewPage />],
                      ['/lessons', <LessonsPage />],
                      ['/lessons/:id', <LessonPage />],
                      ['/coach', <CoachPage />],
                      ['/students', <MyCoachPage />],
                      ['/assignments', <AssignmentsPage />],
                      ['/groups/:id', <GroupPage />],
                      ['/coach/students/:id', <StudentPage />],
                    ] as const
                  ).map(([path, page]) => (
                    <Route key={path} path={path} element={<OwnChunk>{page}</OwnChunk>} />
                  ))}
                  <Route
                    path="/tables"
                    element={
                      <OwnChunk>
                        <TablesPage />
                      </OwnChunk>
                    }
                  />
                  {['endgames', 'tactics', 'calculation'].map((category) => (
                    <Route
                      key={category}
                      path={`/training/${category}/:id`}
                      element={
                        <OwnChunk>
                          <DrillPage kind="exercise" />
                        </OwnChunk>
                      }
                    />
                  ))}
                  <Route
                    path="/training/strategy/:id"
                    element={
                      <OwnChunk>
                        <DrillPage kind="strategy" />
                      </OwnChunk>
                    }
                  />
                  <Route
                    path="/training/random/:id"
                    element={
                      <OwnChunk>
                        <RandomDrillPage />
                      </OwnChunk>
                    }
                  />
                  <Route
                    path="/training/learn/:gameId"
                    element={
                      <OwnChunk>
                        <LearnPage />
                      </OwnChunk>
                    }
                  />
                  <Route
                    path="/training/:gameId"
                    element={
                      <OwnChunk>
                        <TrainerPage />
                      </OwnChunk>
                    }
                  />
                  <Route path="/cloud/:id" element={<CloudGameRoute />} />
                  <Route path="/admin" element={<AdminRoute />} />
                  <Route path="/" element={<CollectionsHome />} />
                  <Route path="/collections/:id" element={<CollectionRoute />} />
                  {PENDING_SCREENS.map(([path, titleKey]) => (
                    <Route key={path} path={`${path}/*`} element={<NotAvailablePage titleKey={titleKey} />} />
                  ))}
                  <Route path="*" element={<NotAvailablePage titleKey="common.notFound" />} />
                </Route>
              </Route>
            </Routes>
            <FileBridges />
          </BrowserRouter>
        </PrefsProvider>
      </AuthProvider>
    </QueryClientProvider>
  );
}
