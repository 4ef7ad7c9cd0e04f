// The coaching screens, loaded as one chunk by the shell's routes.
export { AssignmentsPage } from './AssignmentsPage';
export { GroupPage } from './GroupPage';
export { JoinPage } from './JoinPage';
export { StudentPage } from './StudentPage';
export { CoachPage, MyCoachPage } from './People';
