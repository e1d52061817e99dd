function [gap, scale] = tv_dual_gap(x, y, lambda, iterations)
  % The weighted objective 0.5*|x - y|^2 + sum over the axes a of lambda(a)
  % times the sum of |differences| along a, minus a lower bound on its
  % minimum: the dual value of a feasible point (|w| <= lambda(a) on the
  % edges along axis a) found by accelerated projected gradient. A small gap
  % means x is a near-minimiser for these weights. scale is the objective of
  % x = y, for relative comparisons.
  n = numel(lambda);
  [objective, scale] = deal(0.5 * sum((x(:) - y(:)).^2), 0);
  for a = 1:n
    dx = diff(x, 1, a);
    dy = diff(y, 1, a);
    objective = objective + lambda(a) * sum(abs(dx(:)));
    scale = scale + lambda(a) * sum(abs(dy(:)));
  end
  w = cell(1, n);
  for a = 1:n
    w{a} = zeros(size(diff(y, 1, a)));
  end
  v = w;
  step = 1 / (4 * n);  % 1 / |D|^2
  t = 1;
  for it = 1:iterations
    xv = y - adjoint(v, size(y));
    previous = w;
    for a = 1:n
      w{a} = min(max(v{a} + step * diff(xv, 1, a), -lambda(a)), lambda(a));
    end
    tNext = (1 + sqrt(1 + 4 * t^2)) / 2;
    for a = 1:n
      v{a} = w{a} + ((t - 1) / tNext) * (w{a} - previous{a});
    end
    t = tNext;
  end
  xw = y - adjoint(w, size(y));
  gap = objective - (0.5 * sum(y(:).^2) - 0.5 * sum(xw(:).^2));
end

function r = adjoint(w, shape)
  % D' * w, where (D x) on the edge (i, i+1) along axis a is x(i+1) - x(i).
  r = zeros(shape);
  for a = 1:numel(w)
    edge = size(w{a});
    edge(end + 1:a) = 1;
    edge(a) = 1;
    r = r + cat(a, zeros(edge), w{a}) - cat(a, w{a}, zeros(edge));
  end
end
