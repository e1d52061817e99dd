% How the modules behave at the edges of the arithmetic: data magnitudes,
% large lambda, extreme rho, non-finite inputs. Run from the project folder
% after make:  octave-cli studies/arithmetic_limits.m
% The README's "Limits of the arithmetic" quotes its output.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'build', 'octave'));
randn('state', 1);
y0 = 0.2 + 0.6 * (reshape(1:48*40, 48, 40) > 900) + 0.1 * randn(48, 40);
v0 = 0.2 + 0.6 * (randn(16, 14, 12) > 0) + 0.05 * randn(16, 14, 12);
[x0, n0] = planarprox(y0, 0.1, 4, 2000, [0 1e-4], 0);
evalc('[w0, m0] = volumeproxpar(v0, 0.1, 4, 2000, [0 1e-4], 0);');
printf('Data and lambda scaled by 10^k, tolerances [0 1e-4]:\n');
printf('k      2-D count  rel. error  3-D count  rel. error\n');
for e = [-300 -200 -160 -156 -154 -152 -150 -100 0 100 150 152 154 156 160 200 300]
  s = 10^e;
  [x, n] = planarprox(y0 * s, 0.1 * s, 4, 2000, [0, 1e-4], 0);
  evalc('[w, m] = volumeproxpar(v0 * s, 0.1 * s, 4, 2000, [0, 1e-4], 0);');
  printf('%-6d %9d  %10.2e  %9d  %10.2e\n', e, n, max(abs(x(:) / s - x0(:))) / max(abs(x0(:))), ...
         m, max(abs(w(:) / s - w0(:))) / max(abs(w0(:))));
end
printf('\nLarge lambda (data in [0, 1]): distance from the mean of y\n');
for L = [1e3 1e6 1e9 1e12 1e14 1e16 Inf]
  [x, n] = planarprox(y0, L, 4, 2000, [1e-4 1e-4], 0);
  printf('lambda %-6g count %5d  max |x - mean(y)| = %.3g\n', L, n, max(abs(x(:) - mean(y0(:)))));
end
printf('\nExtreme rho: distance from the result with rho = 4\n');
for r = [1e-300 1e-12 1e-6 1e6 1e12 1e300]
  [x, n] = planarprox(y0, 0.1, r, 2000, [1e-4 1e-4], 0);
  printf('rho %-7g count %5d  max |x - x(rho 4)| = %.3g\n', r, n, max(abs(x(:) - x0(:))));
end
printf('\nNon-finite inputs\n');
ynan = y0; ynan(3, 3) = NaN;
[x, n] = planarprox(ynan, 0.1, 4, 50, [1e-4 1e-4], 0);
printf('one NaN in y: %d of %d results NaN, count %d\n', nnz(isnan(x)), numel(x), n);
yinf = y0; yinf(3, 3) = Inf;
[x, n] = planarprox(yinf, 0.1, 4, 50, [1e-4 1e-4], 0);
printf('one Inf in y: %d of %d results NaN, count %d\n', nnz(isnan(x)), numel(x), n);
[x, n] = planarprox(y0, NaN, 4, 50, [1e-4 1e-4], 0);
printf('lambda NaN: %d of %d results NaN, count %d\n', nnz(isnan(x)), numel(x), n);
