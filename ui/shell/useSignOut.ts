import { useCallback } from 'react';
import { useNavigate } from 'react-router-dom';
import { useAuth } from '../core/AuthProvider';

// Signing out always ends on the sign-in page.
export function useSignOut(): () => void {
  const { logout } = useAuth();
  const navigate = useNavigate();
  return useCallback(() => {
    logout();
    navigate('/login');
  }, [logout, navigate]);
}
